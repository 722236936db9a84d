#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace platform {

// One side of a comparison: a constant, the evaluated object (SELF), a key path, or an aggregate of
// expressions. Plain value: equal when their parts are, numbers compared as numbers.
class Expression {
 public:
  enum class Type : std::uint8_t { ConstantValue = 0, EvaluatedObject = 1, KeyPath = 3, Aggregate = 14 };

  static Expression constant(Value value);
  static Expression self();
  static Expression keyPath(std::string keyPath);
  static Expression aggregate(std::vector<Expression> items);

  Type type() const { return type_; }
  // The constant of a constant-value expression; nil for the other kinds.
  const Value& constantValue() const { return constant_; }
  const std::string& keyPath() const { return keyPath_; }
  const std::vector<Expression>& collection() const { return items_; }

  std::string description() const;
  std::size_t hash() const;
  bool operator==(const Expression& other) const;

 private:
  Type type_ = Type::ConstantValue;
  Value constant_;
  std::string keyPath_;
  std::vector<Expression> items_;
};

// An immutable condition over objects: a comparison or a compound of predicates. Predicates compare by
// structure, so they can be put in sets and compared in tests.
class Predicate : public Object {
 public:
  enum class Kind : std::uint8_t { Comparison, Compound };
  virtual Kind kind() const = 0;
  std::string className() const override { return "NSPredicate"; }
};

using PredicatePtr = std::shared_ptr<const Predicate>;

class ComparisonPredicate final : public Predicate {
  struct Passkey {};

 public:
  enum class Operator : std::uint32_t {
    LessThan = 0,
    LessThanOrEqualTo = 1,
    GreaterThan = 2,
    GreaterThanOrEqualTo = 3,
    EqualTo = 4,
    NotEqualTo = 5,
    Matches = 6,
    Like = 7,
    BeginsWith = 8,
    EndsWith = 9,
    In = 10,
    CustomSelector = 11,
    Contains = 99,
    Between = 100
  };
  enum class Modifier : std::uint32_t { Direct = 0, All = 1, Any = 2 };

  ComparisonPredicate(Passkey, Expression left, Expression right, Operator op, Modifier modifier,
                      std::uint32_t options, std::string customSelector);

  static std::shared_ptr<const ComparisonPredicate> create(Expression left, Expression right, Operator op,
                                                           Modifier modifier = Modifier::Direct,
                                                           std::uint32_t options = 0);
  // A comparison that calls the named selector of the left value with the right one.
  static std::shared_ptr<const ComparisonPredicate> createWithCustomSelector(Expression left,
                                                                             Expression right,
                                                                             std::string selector);

  Kind kind() const override { return Kind::Comparison; }
  const Expression& leftExpression() const { return left_; }
  const Expression& rightExpression() const { return right_; }
  Operator predicateOperatorType() const { return operator_; }
  Modifier comparisonPredicateModifier() const { return modifier_; }
  std::uint32_t options() const { return options_; }
  const std::string& customSelector() const { return customSelector_; }

  std::string description() const override;
  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;

 private:
  const Expression left_;
  const Expression right_;
  const Operator operator_;
  const Modifier modifier_;
  const std::uint32_t options_;
  const std::string customSelector_;
};

class CompoundPredicate final : public Predicate {
  struct Passkey {};

 public:
  enum class Type : std::uint32_t { Not = 0, And = 1, Or = 2 };

  CompoundPredicate(Passkey, Type type, std::vector<PredicatePtr> subpredicates);

  static std::shared_ptr<const CompoundPredicate> create(Type type, std::vector<PredicatePtr> subpredicates);
  static std::shared_ptr<const CompoundPredicate> andPredicate(std::vector<PredicatePtr> subpredicates);
  static std::shared_ptr<const CompoundPredicate> orPredicate(std::vector<PredicatePtr> subpredicates);
  static std::shared_ptr<const CompoundPredicate> notPredicate(PredicatePtr subpredicate);

  Kind kind() const override { return Kind::Compound; }
  Type compoundPredicateType() const { return type_; }
  const std::vector<PredicatePtr>& subpredicates() const { return subpredicates_; }

  std::string description() const override;
  bool isEqual(const Object& other) const override;
  std::size_t hash() const override;

 private:
  const Type type_;
  const std::vector<PredicatePtr> subpredicates_;
};

// Hash and equality of predicates held by pointer, for unordered sets of them.
struct PredicatePtrHash {
  std::size_t operator()(const PredicatePtr& predicate) const { return predicate ? predicate->hash() : 0; }
};
struct PredicatePtrEqual {
  bool operator()(const PredicatePtr& a, const PredicatePtr& b) const {
    return a == b || (a && b && a->isEqual(*b));
  }
};

}  // namespace platform
