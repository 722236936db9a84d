/*
 * Offline tests of KMQuery and its state, with no server involved. Queries are built with the
 * builder methods or from platform predicates, encoded with findParametersForState, and compared
 * as JSON text. Misuse is checked by the exception name and reason it raises. A comment in each
 * group marks the merge, replace and escape rules that the expected strings show.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "client/object/KMGeoPoint.h"
#include "client/object/KMObject.h"
#include "client/query/KMQuery.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"

namespace {

using platform::ComparisonPredicate;
using platform::CompoundPredicate;
using platform::Expression;
using platform::PredicatePtr;
using Op = ComparisonPredicate::Operator;
using Q = KMQuery::Pointer;

// Encodes the query's current state as the find parameters and writes them as compact JSON text,
// so the cases compare strings.
std::string wire(const Q& query) {
  return platform::JSON::write(KMQuery::findParametersForState(query->state(), true));
}

// Joins the exception name and reason, so the cases check which kind of exception was raised as
// well as its text.
std::string raisedReason(const std::function<void()>& block) {
  try {
    block();
  } catch (const platform::Exception& exception) {
    return exception.name() + ": " + exception.reason();
  }
  return "(nothing raised)";
}

Q query() {
  return KMQuery::queryWithClassName("Item");
}

// Builds "key op constant"; the overload below takes any right-hand expression, such as a key
// path, self or an aggregate.
PredicatePtr compare(std::string key, Op op, platform::Value value) {
  return ComparisonPredicate::create(Expression::keyPath(std::move(key)),
                                     Expression::constant(std::move(value)), op);
}
PredicatePtr compare(std::string key, Op op, Expression right) {
  return ComparisonPredicate::create(Expression::keyPath(std::move(key)), std::move(right), op);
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

TEST(KMQueryStateTest, DefaultsAndSortKeys) {
  KMMutableQueryState state;
  // -1 is the "no limit" default, distinct from a limit of 0, and an infinite maximum cache age
  // accepts entries of any age.
  EXPECT_EQ(state.limit(), -1);
  EXPECT_EQ(state.skip(), 0);
  EXPECT_EQ(state.cachePolicy(), kKMCachePolicyIgnoreCache);
  EXPECT_EQ(state.maxCacheAge(), std::numeric_limits<double>::infinity());
  EXPECT_FALSE(state.trace() || state.shouldIgnoreACLs() || state.queriesLocalDatastore());
  EXPECT_FALSE(state.conditions() || state.sortKeys() || state.includedKeys() || state.selectedKeys());
  // nullopt means no sort keys were ever set, while the empty string below means the sort list
  // exists but is empty.
  EXPECT_EQ(state.sortOrderString(), std::nullopt);

  state.addSortKey("a", true);
  state.addSortKey("b", false);
  // Sort keys join with commas, and a descending key gets a leading minus.
  EXPECT_EQ(state.sortOrderString(), "a,-b");
  // sortByKey replaces the list instead of appending to it.
  state.sortByKey("c", true);
  EXPECT_EQ(state.sortOrderString(), "c");
  state.addSortKeysFromSortDescriptors({});
  EXPECT_EQ(state.sortOrderString(), "");

  // Selected keys accumulate into a set across calls, and only nullopt removes them.
  state.selectKeys(std::vector<std::string>{"a"});
  state.selectKeys(std::vector<std::string>{"b"});
  EXPECT_EQ(*state.selectedKeys(), (std::set<std::string>{"a", "b"}));
  state.selectKeys(std::nullopt);
  EXPECT_FALSE(state.selectedKeys());
}

TEST(KMQueryStateTest, OperatorsOnOneKeyCombineAndEqualityReplacesThem) {
  KMMutableQueryState state;
  state.setEqualityConditionWithObject(3, "a");
  state.setConditionType("$gt", 5, "a");
  // Adding an operator to a key held by an equality replaces the equality with an operator
  // dictionary.
  EXPECT_EQ(platform::JSON::write(*state.conditions()), R"({"a":{"$gt":5}})");
  state.setConditionType("$lt", 10, "a");
  EXPECT_EQ(platform::JSON::write(*state.conditions()), R"({"a":{"$gt":5,"$lt":10}})");
  // A state whose conditions came from a copy keeps its operators too when one more is added.
  KMMutableQueryState copy(state);
  copy.setConditionType("$ne", 7, "a");
  EXPECT_EQ(platform::JSON::write(*copy.conditions()), R"({"a":{"$gt":5,"$lt":10,"$ne":7}})");
  EXPECT_EQ(platform::JSON::write(*state.conditions()), R"({"a":{"$gt":5,"$lt":10}})");
  // An equality replaces every operator already on the key.
  state.setEqualityConditionWithObject("x", "a");
  EXPECT_EQ(platform::JSON::write(*state.conditions()), R"({"a":"x"})");
}

TEST(KMQueryStateTest, CopiesAreDeepDownToNestedQueries) {
  const auto inner = KMQuery::queryWithClassName("Tag")->whereKeyEqualTo("name", "red");
  const auto outer = query()->whereKeyMatchesQuery("tag", inner)->whereKeyGreaterThan("n", 1);
  // The copy is deep down to nested queries, so changing both the outer and the inner query
  // afterwards leaves the snapshot's encoding unchanged.
  const auto snapshot = outer->copy();
  const std::string before = wire(snapshot);
  outer->whereKeyLessThan("n", 9);
  inner->whereKeyEqualTo("name", "blue");
  EXPECT_EQ(wire(snapshot), before);
  EXPECT_NE(wire(outer), before);
  // A query rebuilt from the same state compares equal and hashes the same.
  EXPECT_TRUE(snapshot->isEqual(*KMQuery::queryWithState(snapshot->state())));
  EXPECT_EQ(snapshot->hash(), KMQuery::queryWithState(snapshot->state())->hash());
}

TEST(KMQueryTest, BuilderChainsEncodeToTheWireForm) {
  const auto parent = KMObject::objectWithoutDataWithClassName("Post", std::string("p1"));
  const auto sf = KMGeoPoint::geoPointWithLatitude(37.7, -122.4);
  const auto ne = KMGeoPoint::geoPointWithLatitude(37.8, -122.3);
  // A lambda, so each case gets its own inner query instead of sharing one.
  const auto tags = [] { return KMQuery::queryWithClassName("Tag")->whereKeyEqualTo("name", "red"); };
  // An equality after $gt replaces it. A regex keeps an operator added after it, but replaces
  // operators set before it. Empty regex options are left out. Literal strings are wrapped in
  // \Q…\E so "a.b" matches a dot, with ^ or $ added for prefix and suffix. An empty subquery in
  // $or encodes as {}. Selected and included keys come out sorted, and a sort descriptor without a
  // key leaves the order as it was.
  const std::pair<Q, std::string> cases[] = {
      {query()->whereKeyEqualTo("a", 1), R"({"where":{"a":1}})"},
      {query()->whereKeyEqualTo("a", platform::Value::null()), R"({"where":{"a":null}})"},
      {query()->whereKeyEqualTo("post", parent),
       R"({"where":{"post":{"__type":"Pointer","objectId":"p1","className":"Post"}}})"},
      {query()->whereKeyNotEqualTo("a", platform::Value::null()), R"({"where":{"a":{"$ne":null}}})"},
      {query()->whereKeyGreaterThan("n", 5)->whereKeyLessThan("n", 10),
       R"({"where":{"n":{"$gt":5,"$lt":10}}})"},
      {query()->whereKeyGreaterThanOrEqualTo("n", 5)->whereKeyLessThanOrEqualTo("n", 10),
       R"({"where":{"n":{"$gte":5,"$lte":10}}})"},
      {query()->whereKeyGreaterThan("n", 5)->whereKeyEqualTo("n", 7), R"({"where":{"n":7}})"},
      {query()->whereKeyContainedIn("a", {1, 2})->whereKeyNotContainedIn("b", {3}),
       R"({"where":{"a":{"$in":[1,2]},"b":{"$nin":[3]}}})"},
      {query()->whereKeyContainsAllObjectsInArray("tags", {"x", "y"}),
       R"({"where":{"tags":{"$all":["x","y"]}}})"},
      {query()->whereKeyExists("a")->whereKeyDoesNotExist("b"),
       R"({"where":{"a":{"$exists":true},"b":{"$exists":false}}})"},
      {query()->whereKeyNearGeoPoint("at", sf),
       R"({"where":{"at":{"$nearSphere":{"__type":"GeoPoint","latitude":37.7,"longitude":-122.4}}}})"},
      {query()->whereKeyNearGeoPointWithinRadians("at", sf, 0.5),
       R"({"where":{"at":{"$nearSphere":{"__type":"GeoPoint","latitude":37.7,"longitude":-122.4},)"
       R"("$maxDistance":0.5}}})"},
      {query()->whereKeyWithinGeoBoxFromSouthwest("at", sf, ne),
       R"({"where":{"at":{"$within":{"$box":[{"__type":"GeoPoint","latitude":37.7,"longitude":-122.4},)"
       R"({"__type":"GeoPoint","latitude":37.8,"longitude":-122.3}]}}}})"},
      {query()->whereKeyMatchesRegex("s", "^a.*")->whereKeyGreaterThan("s", "a"),
       R"({"where":{"s":{"$regex":"^a.*","$gt":"a"}}})"},
      {query()->whereKeyGreaterThan("s", "a")->whereKeyMatchesRegex("s", "b", "im"),
       R"({"where":{"s":{"$regex":"b","$options":"im"}}})"},
      {query()->whereKeyMatchesRegex("s", "b", ""), R"({"where":{"s":{"$regex":"b"}}})"},
      {query()->whereKeyContainsString("s", "a.b"), R"({"where":{"s":{"$regex":"\\Qa.b\\E"}}})"},
      {query()->whereKeyHasPrefix("s", "ab"), R"({"where":{"s":{"$regex":"^\\Qab\\E"}}})"},
      {query()->whereKeyHasSuffix("s", "ab"), R"({"where":{"s":{"$regex":"\\Qab\\E$"}}})"},
      {query()->whereKeyMatchesQuery("tag", tags()),
       R"({"where":{"tag":{"$inQuery":{"where":{"name":"red"},"className":"Tag"}}}})"},
      {query()->whereKeyDoesNotMatchQuery("tag", tags()),
       R"({"where":{"tag":{"$notInQuery":{"where":{"name":"red"},"className":"Tag"}}}})"},
      {query()->whereKeyMatchesKeyInQuery("color", "name", tags()),
       R"({"where":{"color":{"$select":{"query":{"where":{"name":"red"},"className":"Tag"},"key":"name"}}}})"},
      {query()->whereKeyDoesNotMatchKeyInQuery("color", "name", tags()),
       R"({"where":{"color":{"$dontSelect":{"query":{"where":{"name":"red"},"className":"Tag"},"key":"name"}}}})"},
      {query()->whereRelatedToObject(parent, "likes"),
       R"({"where":{"$relatedTo":{"object":{"__type":"Pointer","objectId":"p1","className":"Post"},)"
       R"("key":"likes"}}})"},
      {KMQuery::orQueryWithSubqueries(std::vector<Q>{query()->whereKeyEqualTo("a", 1), query()}),
       R"({"where":{"$or":[{"a":1},{}]}})"},
      {query()
           ->orderByAscending("a")
           ->addDescendingOrder("b")
           ->selectKeys(std::vector<std::string>{"b", "a"})
           ->includeKey("owner")
           ->includeKey("author"),
       R"({"order":"a,-b","keys":"a,b","include":"author,owner"})"},
      {query()->orderByDescending("a")->orderBySortDescriptor({std::nullopt, true}), R"({"order":"-a"})"},
      {query()->selectKeys(std::vector<std::string>{}), R"({"keys":""})"},
  };
  // Each built query must encode to exactly its expected text.
  for (const auto& [built, expected] : cases) EXPECT_EQ(wire(built), expected);

  auto paged = query();
  paged->setLimit(0);
  paged->setSkip(20);
  // A limit of 0 and a skip of 20 are sent as strings.
  EXPECT_EQ(wire(paged), R"({"limit":"0","skip":"20"})");
  // The defaults, -1 and 0, are left out of the parameters.
  paged->setLimit(-1);
  paged->setSkip(0);
  paged->redirectClassNameForKey("likes");
  EXPECT_EQ(wire(paged), R"({"redirectClassNameForKey":"likes"})");

  const auto miles = query()->whereKeyNearGeoPointWithinMiles("at", sf, 1);
  // A distance in miles becomes radians by dividing by the Earth's radius of 3958.8 miles, so 1
  // mile gives 1 / 3958.8.
  EXPECT_DOUBLE_EQ((*miles->state().conditions())["at"].dictionary()->find("$maxDistance")->doubleValue(),
                   1 / 3958.8);
  const auto kilometers = query()->whereKeyNearGeoPointWithinKilometers("at", sf, 1);
  // Kilometres divide by the Earth's radius of 6371 km.
  EXPECT_DOUBLE_EQ(
      (*kilometers->state().conditions())["at"].dictionary()->find("$maxDistance")->doubleValue(),
      1 / 6371.0);
}

TEST(KMQueryTest, MisuseRaisesAndChangesNothing) {
  const auto q = query();
  const auto other = KMQuery::queryWithClassName("Other");
  // Each misuse raises NSInvalidArgumentException, with reasons that name the offending type or
  // rule.
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { q->whereKeyGreaterThan("a", platform::Value::null()); },
       "NSInvalidArgumentException: Cannot do a query that requires ordering for type: NSNull"},
      {[&] { q->whereKeyEqualTo("a", platform::Array{1}); },
       "NSInvalidArgumentException: Cannot do a comparison query for type: NSArray"},
      {[&] { KMQuery::orQueryWithSubqueries(std::vector<Q>{}); },
       "NSInvalidArgumentException: An `or` query needs at least one sub query."},
      {[&] {
         // The value 1 is not a query, so building the OR fails the element-type check.
         KMQuery::orQueryWithSubqueries(std::vector<platform::Value>{1, other});
       },
       "NSInvalidArgumentException: All elements should be instances of `KMQuery` class."},
      {[&] {
         // "Item" and "Other" differ, which an OR refuses.
         KMQuery::orQueryWithSubqueries(std::vector<Q>{q, other});
       },
       "NSInvalidArgumentException: All sub queries of an `or` query should be on the same class."},
  };
  for (const auto& [block, reason] : cases) EXPECT_EQ(raisedReason(block), reason);
  // The refused calls left q without conditions.
  EXPECT_EQ(wire(q), "{}");

  const auto orderedTerm = query()->orderByAscending("a");
  auto limitedTerm = query();
  limitedTerm->setLimit(0);
  const std::pair<Q, std::string> badTerms[] = {
      {limitedTerm, "OR queries do not support sub queries with limits"},
      {orderedTerm, "OR queries do not support sub queries with order"},
      {query()->includeKey("a"), "OR queries do not support sub-queries with includes"},
      {query()->selectKeys(std::vector<std::string>{"a"}),
       "OR queries do not support sub-queries with selectKeys"},
  };
  for (const auto& [term, reason] : badTerms) {
    // Building an OR from a restricted subquery succeeds. The restriction raises only when the OR
    // is encoded, which is why the check wraps wire() and not the construction.
    const auto orQuery = KMQuery::orQueryWithSubqueries(std::vector<Q>{term});
    EXPECT_EQ(raisedReason([&] { wire(orQuery); }), "NSInvalidArgumentException: " + reason);
  }
}

TEST(KMQueryTest, PredicatesBecomeConditions) {
  // Predicates are normalized before encoding. NOT flips an operator (NOT a < 5 gives $gte 5), and
  // NOT BETWEEN becomes an $or of the two outer ranges. A constant on the left mirrors the
  // operator (5 < a gives a > 5). A constant IN a key becomes an equality on that key. IN self
  // becomes $exists, and an aggregate of constants becomes $in. Several != on one key merge into
  // $nin. Equality beside another operator on the key becomes $in, while repeated equal conditions
  // collapse into one. An OR of four terms is accepted.
  const std::pair<PredicatePtr, std::string> cases[] = {
      {AND({compare("a", Op::EqualTo, 1), OR({compare("b", Op::EqualTo, 2), compare("c", Op::EqualTo, 3)})}),
       R"({"$or":[{"b":2},{"c":3}],"a":1})"},
      {NOT(compare("a", Op::LessThan, 5)), R"({"a":{"$gte":5}})"},
      {NOT(compare("a", Op::In, platform::Array{1, 2})), R"({"a":{"$nin":[1,2]}})"},
      {NOT(compare("a", Op::Between, platform::Array{1, 5})), R"({"$or":[{"a":{"$lt":1}},{"a":{"$gt":5}}]})"},
      {ComparisonPredicate::create(Expression::constant(5), Expression::keyPath("a"), Op::LessThan),
       R"({"a":{"$gt":5}})"},
      {ComparisonPredicate::create(Expression::constant(3), Expression::keyPath("tags"), Op::In),
       R"({"tags":3})"},
      {compare("a", Op::EqualTo, platform::Value()), R"({"a":null})"},
      {compare("a", Op::In, Expression::self()), R"({"a":{"$exists":true}})"},
      {NOT(compare("a", Op::In, Expression::self())), R"({"a":{"$exists":false}})"},
      {compare("a", Op::In, Expression::aggregate({Expression::constant(1), Expression::constant(2)})),
       R"({"a":{"$in":[1,2]}})"},
      {compare("s", Op::BeginsWith, "ab"), R"({"s":{"$regex":"^\\Qab\\E"}})"},
      {AND({compare("a", Op::GreaterThan, 1), compare("a", Op::LessThan, 9)}), R"({"a":{"$gt":1,"$lt":9}})"},
      // Conjuncts on one key keep each other.
      {AND({compare("a", Op::NotEqualTo, 1), compare("a", Op::NotEqualTo, 2)}), R"({"a":{"$nin":[1,2]}})"},
      {AND({compare("a", Op::NotEqualTo, 1), compare("a", Op::NotEqualTo, 2),
            compare("a", Op::NotEqualTo, 3)}),
       R"({"a":{"$nin":[1,2,3]}})"},
      {AND({compare("a", Op::EqualTo, 1), compare("a", Op::NotEqualTo, 2)}), R"({"a":{"$in":[1],"$ne":2}})"},
      {AND({compare("a", Op::GreaterThan, 0), compare("a", Op::EqualTo, 3)}), R"({"a":{"$gt":0,"$in":[3]}})"},
      {AND({compare("a", Op::EqualTo, 1), compare("a", Op::EqualTo, 1)}), R"({"a":1})"},
      {OR({compare("a", Op::EqualTo, 1), compare("a", Op::EqualTo, 2), compare("a", Op::EqualTo, 3),
           compare("a", Op::EqualTo, 4)}),
       R"({"$or":[{"a":1},{"a":2},{"a":3},{"a":4}]})"},
  };
  for (const auto& [predicate, where] : cases) {
    const auto parameters =
        KMQuery::findParametersForState(KMQuery::queryWithClassName("Item", predicate)->state(), true);
    // Only the "where" part is compared; the predicate's description is printed on a mismatch.
    EXPECT_EQ(platform::JSON::write(parameters["where"]), where) << predicate->description();
  }
  // A null predicate adds no conditions, so nothing is encoded.
  EXPECT_EQ(wire(KMQuery::queryWithClassName("Item", nullptr)), "{}");
}

// Unsupported predicates raise NSInternalInconsistencyException, unlike builder misuse, which
// raises NSInvalidArgumentException.
TEST(KMQueryTest, UnsupportedPredicatesRaiseTheirMessages) {
  const std::string regex =
      "Regex queries are not supported with [KMQuery queryWithClassName:predicate:]. Please try to structure "
      "your "
      "data so that you can use an equalTo or containedIn query.";
  const auto five =
      OR({compare("a", Op::EqualTo, 1), compare("a", Op::EqualTo, 2), compare("a", Op::EqualTo, 3),
          compare("a", Op::EqualTo, 4), compare("a", Op::EqualTo, 5)});
  // Five OR terms exceed the four accepted above. Conflicting conditions on one key, such as two
  // equalities or two $gt, cannot merge, and the reason names the later term. Two != can merge,
  // into $nin.
  const std::pair<PredicatePtr, std::string> cases[] = {
      {five, "This query is too complex. It had an OR with >4 subpredicates after normalization."},
      {compare("a", Op::Like, "x*"), "LIKE is not supported by KMQuery."},
      {compare("a", Op::Contains, "x"), regex},
      {compare("a", Op::EndsWith, "x"), regex},
      {compare("a", Op::Matches, "x"), regex},
      {ComparisonPredicate::create(Expression::keyPath("a"), Expression::constant(1), Op::EqualTo,
                                   ComparisonPredicate::Modifier::Any),
       "Unsupported comparison predicate modifier 2."},
      {ComparisonPredicate::createWithCustomSelector(Expression::keyPath("a"), Expression::constant(1),
                                                     "foo:"),
       "Predicates with custom selectors are not supported."},
      {compare("a", Op::EqualTo, Expression::keyPath("b")),
       "This predicate must have a key path and a constant. a == b"},
      {compare("a", Op::In, Expression::keyPath("b")),
       "An IN predicate must have a key path and a constant."},
      {AND({compare("a", Op::EqualTo, 1), compare("a", Op::EqualTo, 2)}),
       "A predicate had two conditions on the key a that cannot be combined. a == 2"},
      {AND({compare("a", Op::GreaterThan, 1), compare("a", Op::GreaterThan, 2)}),
       "A predicate had two conditions on the key a that cannot be combined. a > 2"},
  };
  for (const auto& [predicate, reason] : cases) {
    const PredicatePtr refused = predicate;
    // Building the query from the predicate is what raises; no encoding is needed.
    EXPECT_EQ(raisedReason([&] { KMQuery::queryWithClassName("Item", refused); }),
              "NSInternalInconsistencyException: " + reason);
  }
}

}  // namespace
