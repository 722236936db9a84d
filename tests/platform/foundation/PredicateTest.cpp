/*
 * Tests predicate equality, hashing and description text; compare builds a comparison of a key
 * path with a constant.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "platform/foundation/Predicate.h"

namespace platform {
namespace {

using Op = ComparisonPredicate::Operator;

PredicatePtr compare(const std::string& key, Op op, Value value) {
  return ComparisonPredicate::create(Expression::keyPath(key), Expression::constant(std::move(value)), op);
}

TEST(PredicateTest, PredicatesCompareByStructureWithNumbersComparedAsNumbers) {
  const auto a = compare("a", Op::EqualTo, 1);
  // 1 and 1.0 compare equal and hash the same, which the set lookup below depends on.
  EXPECT_TRUE(a->isEqual(*compare("a", Op::EqualTo, 1.0)));
  EXPECT_EQ(a->hash(), compare("a", Op::EqualTo, 1.0)->hash());
  EXPECT_FALSE(a->isEqual(*compare("a", Op::NotEqualTo, 1)));
  EXPECT_FALSE(a->isEqual(*compare("b", Op::EqualTo, 1)));
  // The Any modifier makes the predicate unequal even though its operands and operator match.
  EXPECT_FALSE(a->isEqual(*ComparisonPredicate::create(Expression::keyPath("a"), Expression::constant(1),
                                                       Op::EqualTo, ComparisonPredicate::Modifier::Any)));

  const auto both = CompoundPredicate::andPredicate({a, compare("b", Op::LessThan, "x")});
  EXPECT_TRUE(both->isEqual(
      *CompoundPredicate::andPredicate({compare("a", Op::EqualTo, 1), compare("b", Op::LessThan, "x")})));
  // The same subpredicates joined by OR instead of AND are unequal.
  EXPECT_FALSE(both->isEqual(*CompoundPredicate::orPredicate(both->subpredicates())));

  // PredicatePtrHash and PredicatePtrEqual hash and compare the predicates pointed to, so a newly
  // created equal predicate is found.
  std::unordered_set<PredicatePtr, PredicatePtrHash, PredicatePtrEqual> set{a, both};
  EXPECT_TRUE(set.contains(compare("a", Op::EqualTo, 1.0)));
  EXPECT_FALSE(set.contains(compare("a", Op::EqualTo, 2)));
}

TEST(PredicateTest, DescriptionsReadLikePredicateText) {
  const auto in = ComparisonPredicate::create(
      Expression::keyPath("tags"),
      Expression::aggregate({Expression::constant(1), Expression::constant("x")}), Op::In);
  const auto self = ComparisonPredicate::create(Expression::keyPath("a"), Expression::self(), Op::In);
  const auto notIn = ComparisonPredicate::createWithCustomSelector(
      Expression::keyPath("a"), Expression::constant(Array{1, 2}), "notContainedIn:");
  const auto tree = CompoundPredicate::andPredicate(
      {compare("a", Op::EqualTo, 1),
       CompoundPredicate::orPredicate({compare("b", Op::GreaterThanOrEqualTo, 2), in})});
  // Aggregates print in braces, strings print quoted, a nil constant prints as nil, a nested
  // compound of a different kind gets parentheses, and NOT prints as a prefix without them.
  const std::pair<PredicatePtr, std::string> cases[] = {
      {compare("name", Op::BeginsWith, "Jo"), "name BEGINSWITH \"Jo\""},
      {in, "tags IN {1, \"x\"}"},
      {self, "a IN SELF"},
      {compare("a", Op::EqualTo, Value()), "a == nil"},
      {tree, "a == 1 AND (b >= 2 OR tags IN {1, \"x\"})"},
      {CompoundPredicate::notPredicate(compare("a", Op::LessThan, 5)), "NOT a < 5"},
  };
  for (const auto& [predicate, text] : cases) EXPECT_EQ(predicate->description(), text);
  // Only the presence of the selector name is checked, not the full text.
  EXPECT_NE(notIn->description().find("notContainedIn:"), std::string::npos);
}

}  // namespace
}  // namespace platform
