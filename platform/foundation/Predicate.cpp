/*
 * Builds immutable comparison and compound predicates through create functions, which alone can
 * supply the private Passkey the constructors take. It also gives them a text form, structural
 * equality and a hash that agrees with that equality. Expressions are plain values compared field
 * by field. Predicates compare through isEqual, which rejects other predicate classes, and nested
 * ones compare through PredicatePtrEqual. Hashes are built with mix, so the order of parts
 * matters, as it does for equality.
 */
#include "platform/foundation/Predicate.h"

#include <algorithm>
#include <functional>

namespace platform {
namespace {

// Folds value into seed; because the seed is shifted, the result depends on the order in which
// values are folded.
std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Text for each operator in description. CustomSelector has no text and yields "?", but
// ComparisonPredicate::description prints the selector name before it would reach here.
const char* operatorText(ComparisonPredicate::Operator op) {
  using Op = ComparisonPredicate::Operator;
  switch (op) {
    case Op::LessThan:
      return "<";
    case Op::LessThanOrEqualTo:
      return "<=";
    case Op::GreaterThan:
      return ">";
    case Op::GreaterThanOrEqualTo:
      return ">=";
    case Op::EqualTo:
      return "==";
    case Op::NotEqualTo:
      return "!=";
    case Op::Matches:
      return "MATCHES";
    case Op::Like:
      return "LIKE";
    case Op::BeginsWith:
      return "BEGINSWITH";
    case Op::EndsWith:
      return "ENDSWITH";
    case Op::In:
      return "IN";
    case Op::Contains:
      return "CONTAINS";
    case Op::Between:
      return "BETWEEN";
    case Op::CustomSelector:
      break;
  }
  return "?";
}

}  // namespace

Expression Expression::constant(Value value) {
  Expression expression;
  expression.type_ = Type::ConstantValue;
  expression.constant_ = std::move(value);
  return expression;
}

Expression Expression::self() {
  Expression expression;
  expression.type_ = Type::EvaluatedObject;
  return expression;
}

Expression Expression::keyPath(std::string keyPath) {
  Expression expression;
  expression.type_ = Type::KeyPath;
  expression.keyPath_ = std::move(keyPath);
  return expression;
}

Expression Expression::aggregate(std::vector<Expression> items) {
  Expression expression;
  expression.type_ = Type::Aggregate;
  expression.items_ = std::move(items);
  return expression;
}

std::string Expression::description() const {
  switch (type_) {
    case Type::ConstantValue:
      // String constants are quoted, so keyPath a prints as a and the string constant "a" prints
      // as "a".
      if (constant_.isNil()) return "nil";
      if (const auto* text = constant_.string()) return "\"" + *text + "\"";
      return constant_.description();
    case Type::EvaluatedObject:
      return "SELF";
    case Type::KeyPath:
      return keyPath_;
    case Type::Aggregate: {
      std::string text = "{";
      // Items are joined with ", ", so keyPaths a and b give {a, b}, and an empty aggregate gives
      // {}.
      for (std::size_t i = 0; i < items_.size(); ++i) text += (i ? ", " : "") + items_[i].description();
      return text + "}";
    }
  }
  return {};
}

// Mixes every field whatever the type, because operator== compares every field; fields a type does
// not use stay at their defaults and add the same amount each time.
std::size_t Expression::hash() const {
  std::size_t seed = static_cast<std::size_t>(type_);
  seed = mix(seed, constant_.hash());
  seed = mix(seed, std::hash<std::string>{}(keyPath_));
  for (const auto& item : items_) seed = mix(seed, item.hash());
  return seed;
}

bool Expression::operator==(const Expression& other) const {
  return type_ == other.type_ && constant_ == other.constant_ && keyPath_ == other.keyPath_ &&
         items_ == other.items_;
}

ComparisonPredicate::ComparisonPredicate(Passkey, Expression left, Expression right, Operator op,
                                         Modifier modifier, std::uint32_t options, std::string customSelector)
    : left_(std::move(left)),
      right_(std::move(right)),
      operator_(op),
      modifier_(modifier),
      options_(options),
      customSelector_(std::move(customSelector)) {}

std::shared_ptr<const ComparisonPredicate> ComparisonPredicate::create(Expression left, Expression right,
                                                                       Operator op, Modifier modifier,
                                                                       std::uint32_t options) {
  // Ordinary comparisons carry an empty selector name, which isEqual and hash both include.
  return std::make_shared<const ComparisonPredicate>(Passkey{}, std::move(left), std::move(right), op,
                                                     modifier, options, std::string());
}

std::shared_ptr<const ComparisonPredicate> ComparisonPredicate::createWithCustomSelector(
    Expression left, Expression right, std::string selector) {
  // Operator, modifier and options are fixed, so two custom-selector predicates differ only in
  // their expressions and selector name.
  return std::make_shared<const ComparisonPredicate>(Passkey{}, std::move(left), std::move(right),
                                                     Operator::CustomSelector, Modifier::Direct, 0,
                                                     std::move(selector));
}

std::string ComparisonPredicate::description() const {
  // Selector comparisons print as left, selector, right, with no modifier prefix.
  if (operator_ == Operator::CustomSelector)
    return left_.description() + " " + customSelector_ + " " + right_.description();
  std::string prefix;
  if (modifier_ == Modifier::Any) prefix = "ANY ";
  if (modifier_ == Modifier::All) prefix = "ALL ";
  // Example: modifier Any, keyPath tags, EqualTo and the string constant "x" give ANY tags == "x";
  // options are not printed.
  return prefix + left_.description() + " " + operatorText(operator_) + " " + right_.description();
}

bool ComparisonPredicate::isEqual(const Object& other) const {
  // dynamic_cast makes a predicate of another class compare unequal instead of failing.
  const auto* that = dynamic_cast<const ComparisonPredicate*>(&other);
  return that && operator_ == that->operator_ && modifier_ == that->modifier_ && options_ == that->options_ &&
         customSelector_ == that->customSelector_ && left_ == that->left_ && right_ == that->right_;
}

std::size_t ComparisonPredicate::hash() const {
  // Left and right are mixed in that order, so swapping the sides generally changes the hash.
  std::size_t seed = mix(left_.hash(), right_.hash());
  seed = mix(seed, static_cast<std::size_t>(operator_));
  seed = mix(seed, static_cast<std::size_t>(modifier_));
  seed = mix(seed, options_);
  return mix(seed, std::hash<std::string>{}(customSelector_));
}

CompoundPredicate::CompoundPredicate(Passkey, Type type, std::vector<PredicatePtr> subpredicates)
    : type_(type), subpredicates_(std::move(subpredicates)) {}

std::shared_ptr<const CompoundPredicate> CompoundPredicate::create(Type type,
                                                                   std::vector<PredicatePtr> subpredicates) {
  return std::make_shared<const CompoundPredicate>(Passkey{}, type, std::move(subpredicates));
}

std::shared_ptr<const CompoundPredicate> CompoundPredicate::andPredicate(
    std::vector<PredicatePtr> subpredicates) {
  return create(Type::And, std::move(subpredicates));
}

std::shared_ptr<const CompoundPredicate> CompoundPredicate::orPredicate(
    std::vector<PredicatePtr> subpredicates) {
  return create(Type::Or, std::move(subpredicates));
}

std::shared_ptr<const CompoundPredicate> CompoundPredicate::notPredicate(PredicatePtr subpredicate) {
  // Stores the single subpredicate as a one-element list, which description reads through front().
  return create(Type::Not, {std::move(subpredicate)});
}

std::string CompoundPredicate::description() const {
  const auto term = [](const PredicatePtr& predicate) {
    // Only compound subpredicates get parentheses, so And of a == b and Or(c == d, e == f) prints
    // as a == b AND (c == d OR e == f).
    const bool nested = predicate->kind() == Kind::Compound;
    return nested ? "(" + predicate->description() + ")" : predicate->description();
  };
  // Not prints only its first subpredicate; with none it prints just NOT.
  if (type_ == Type::Not) return subpredicates_.empty() ? "NOT" : "NOT " + term(subpredicates_.front());
  const char* joiner = type_ == Type::And ? " AND " : " OR ";
  std::string text;
  // An And or Or with no subpredicates gives the empty string.
  for (std::size_t i = 0; i < subpredicates_.size(); ++i) text += (i ? joiner : "") + term(subpredicates_[i]);
  return text;
}

bool CompoundPredicate::isEqual(const Object& other) const {
  const auto* that = dynamic_cast<const CompoundPredicate*>(&other);
  return that && type_ == that->type_ &&
         std::ranges::equal(subpredicates_, that->subpredicates_, PredicatePtrEqual{});
}

std::size_t CompoundPredicate::hash() const {
  // The type seeds the hash and each subpredicate is mixed in turn, in the same order that
  // equality uses.
  std::size_t seed = static_cast<std::size_t>(type_) + 1;
  for (const auto& predicate : subpredicates_) seed = mix(seed, predicate->hash());
  return seed;
}

}  // namespace platform
