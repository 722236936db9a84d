/*
 * Checks that query predicates normalise to an OR of ANDs, and that forms the normaliser cannot
 * express raise an exception. A few builders wrap keys and constants as expressions and join
 * comparisons with AND, OR and NOT. Each case pairs a built predicate with the description its
 * normal form must print, so the expected strings pin both the rewriting and the order of terms.
 * Later tests check that a predicate whose normal form would grow too large is refused, and that
 * regex text is quoted literally.
 */
#include <gtest/gtest.h>

#include "client/query/KMQueryUtilities.h"
#include "platform/foundation/Exception.h"

namespace {

using platform::ComparisonPredicate;
using platform::CompoundPredicate;
using platform::Expression;
using platform::PredicatePtr;
using Op = ComparisonPredicate::Operator;

// A small builder of predicates: keys, constants, comparisons and AND/OR/NOT.
struct Side {
  // Holding the expression in a type of its own lets the two compare overloads tell a built side
  // from a plain value, and the second overload wraps a plain right-hand value as a constant.
  Expression expression;
};
Side key(std::string path) {
  return {Expression::keyPath(std::move(path))};
}
Side constant(platform::Value value) {
  return {Expression::constant(std::move(value))};
}
PredicatePtr compare(Side left, Op op, Side right) {
  return ComparisonPredicate::create(std::move(left.expression), std::move(right.expression), op);
}
PredicatePtr compare(Side left, Op op, platform::Value right) {
  return compare(std::move(left), op, constant(std::move(right)));
}
PredicatePtr AND(std::vector<PredicatePtr> terms) {
  return CompoundPredicate::andPredicate(std::move(terms));
}
PredicatePtr OR(std::vector<PredicatePtr> terms) {
  return CompoundPredicate::orPredicate(std::move(terms));
}
PredicatePtr NOT(PredicatePtr term) {
  return CompoundPredicate::notPredicate(std::move(term));
}

TEST(KMQueryUtilitiesTest, PredicatesNormaliseToAnOrOfAndsWithCommonTermsHoisted) {
  const auto a1 = compare(key("a"), Op::EqualTo, 1);
  // Distributing the first case gives (a == 1 AND b == 2) OR (a == 1 AND c == 3). Since a == 1
  // sits in every conjunction, it is hoisted out and the OR stays. NOT flips an operator (<
  // becomes >=, and BETWEEN becomes two bounds). A constant on the left swaps sides with its
  // operator mirrored, and double negation and absorption drop terms. The last case shares no term
  // across all four conjunctions, so it stays fully expanded.
  const std::pair<PredicatePtr, std::string> cases[] = {
      {AND({a1, OR({compare(key("b"), Op::EqualTo, 2), compare(key("c"), Op::EqualTo, 3)})}),
       "(b == 2 OR c == 3) AND a == 1"},
      {NOT(compare(key("a"), Op::LessThan, 5)), "a >= 5"},
      {NOT(compare(key("a"), Op::Between, platform::Array{1, 5})), "a < 1 OR a > 5"},
      {compare(constant(5), Op::LessThan, key("a")), "a > 5"},
      {compare(constant(3), Op::In, key("tags")), "tags == 3"},
      {compare(constant(3), Op::Matches, key("tags")), "3 MATCHES tags"},
      {NOT(AND({a1, compare(key("b"), Op::GreaterThan, 2)})), "a != 1 OR b <= 2"},
      {NOT(NOT(a1)), "a == 1"},
      {OR({a1, AND({a1, compare(key("b"), Op::EqualTo, 2)})}), "a == 1"},
      {AND({OR({a1, compare(key("b"), Op::EqualTo, 2)}),
            OR({compare(key("c"), Op::EqualTo, 3), compare(key("d"), Op::EqualTo, 4)})}),
       "(a == 1 AND c == 3) OR (a == 1 AND d == 4) OR (b == 2 AND c == 3) OR (b == 2 AND d == 4)"},
  };
  for (const auto& [predicate, normal] : cases) {
    // The input's own description is streamed on failure so the failing case can be told apart.
    EXPECT_EQ(KMQueryUtilities::predicateByNormalizingPredicate(predicate)->description(), normal)
        << predicate->description();
  }
  // A negated IN has no plain operator to flip to, so it is checked by its type and custom
  // selector instead of by its text.
  const auto notIn = KMQueryUtilities::predicateByNormalizingPredicate(
      NOT(compare(key("a"), Op::In, platform::Array{1, 2})));
  const auto* comparison = dynamic_cast<const ComparisonPredicate*>(notIn.get());
  ASSERT_TRUE(comparison);
  EXPECT_EQ(comparison->predicateOperatorType(), Op::CustomSelector);
  EXPECT_EQ(comparison->customSelector(), "notContainedIn:");
}

TEST(KMQueryUtilitiesTest, UnsupportedFormsRaiseWithTheirMessages) {
  const auto any = ComparisonPredicate::create(Expression::keyPath("a"), Expression::constant(1), Op::EqualTo,
                                               ComparisonPredicate::Modifier::Any);
  // Every rejected form raises an internal-inconsistency exception. BETWEEN needs a constant array
  // of exactly two items on the right, and a negated LIKE names the predicate in its message.
  const std::pair<PredicatePtr, std::string> cases[] = {
      {any, "Unsupported comparison predicate modifier 2."},
      {compare(key("a"), Op::Between, 1), "The right-hand side of a BETWEEN operation must be an array."},
      {compare(key("a"), Op::Between, platform::Array{1}),
       "The right-hand side of a BETWEEN operation must have 2 items."},
      {compare(key("a"), Op::Between, key("b")),
       "The right-hand side of a BETWEEN operation must be a value or literal."},
      {NOT(compare(key("a"), Op::Like, "x*")),
       "This comparison predicate cannot be negated. (a LIKE \"x*\")"},
  };
  for (const auto& [predicate, message] : cases) {
    try {
      KMQueryUtilities::predicateByNormalizingPredicate(predicate);
      // Reached only when the call returns normally, so a form that stops raising fails with its
      // expected message shown.
      ADD_FAILURE() << "no exception for " << message;
    } catch (const platform::Exception& exception) {
      EXPECT_EQ(exception.name(), platform::Exception::kInternalInconsistency);
      EXPECT_EQ(exception.reason(), message);
    }
  }
}

TEST(KMQueryUtilitiesTest, ALongPredicateIsRefusedBeforeItsNormalFormExhaustsMemory) {
  std::vector<PredicatePtr> ors;
  // Forty ORs of two terms each under one AND would distribute into 2^40, about 1.1 trillion,
  // conjunctions, so the call must raise instead of building them.
  for (int i = 0; i < 40; ++i)
    ors.push_back(OR({compare(key("a" + std::to_string(i)), Op::EqualTo, 1),
                      compare(key("b" + std::to_string(i)), Op::EqualTo, 2)}));
  EXPECT_THROW(KMQueryUtilities::predicateByNormalizingPredicate(AND(ors)), platform::Exception);
}

TEST(KMQueryUtilitiesTest, RegexQuotingMatchesTheWholeTextLiterally) {
  // The embedded \E cannot sit inside a quoted run, so the text is split there into \Qa\E, then
  // the escaped literal \\E, then \Qb\E.
  EXPECT_EQ(KMQueryUtilities::regexStringForString("a\\Eb"), "\\Qa\\E\\\\E\\Qb\\E");
  EXPECT_EQ(KMQueryUtilities::regexStringForString("plain"), "\\Qplain\\E");
  const auto error = KMQueryUtilities::objectNotFoundError();
  EXPECT_EQ(error->code(), 101);
  EXPECT_EQ(error->localizedDescription(), "No results matched the query.");
}

}  // namespace
