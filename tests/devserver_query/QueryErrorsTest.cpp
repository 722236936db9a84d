/*
 * Feeds malformed query parameters to runQuery over the shared sample data and expects each to
 * come back as a QueryError with code 102 and a message. One parameterised test covers broken
 * where clauses and broken paging or shaping parameters. Two plain tests cover parameters that are
 * not an object and nesting deep enough to threaten the stack.
 */
#include <gtest/gtest.h>

#include "MemoryObjectSource.h"

namespace devserver::testing {
namespace {

struct ErrorCase {
  const char* name;
  std::string params;
};

// Lets gtest print the case name, not the raw bytes of the struct, when a case fails.
std::ostream& operator<<(std::ostream& out, const ErrorCase& c) {
  return out << c.name;
}

class QueryErrorsTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(QueryErrorsTest, RefusedWithInvalidQuery) {
  MemoryObjectSource source;
  addSampleData(source);
  const auto params = parse(GetParam().params);
  // Ensures that a failure comes from the engine and not from a mistyped case.
  ASSERT_FALSE(params.HasParseError()) << "the case itself must be JSON";
  auto reply = runQuery("Post", params, source);
  ASSERT_TRUE(std::holds_alternative<QueryError>(reply));
  EXPECT_EQ(std::get<QueryError>(reply).code, 102);
  EXPECT_FALSE(std::get<QueryError>(reply).message.empty());
}

// Where clauses that are broken in shape, operator or operand; the first two pass where as JSON
// text, which the engine must parse itself.
INSTANTIATE_TEST_SUITE_P(
    Where, QueryErrorsTest,
    ::testing::Values(
        ErrorCase{"badJsonText", R"({"where":"{\"votes\":"})"},
        ErrorCase{"notAnObject", R"({"where":"[1]"})"},
        ErrorCase{"unknownOperator", R"({"where":{"votes":{"$foo":1}}})"},
        ErrorCase{"operatorBesidePlainKey", R"({"where":{"votes":{"$gt":1,"x":2}}})"},
        ErrorCase{"unknownTopLevel", R"({"where":{"$and":[]}})"},
        ErrorCase{"inWithoutArray", R"({"where":{"votes":{"$in":3}}})"},
        ErrorCase{"existsNotBoolean", R"({"where":{"votes":{"$exists":"yes"}}})"},
        ErrorCase{"badRegex", R"({"where":{"title":{"$regex":"("}}})"},
        ErrorCase{"regexNotString", R"({"where":{"title":{"$regex":5}}})"},
        ErrorCase{"unknownRegexOption", R"({"where":{"title":{"$regex":"a","$options":"q"}}})"},
        ErrorCase{"optionsAlone", R"({"where":{"title":{"$options":"i"}}})"},
        ErrorCase{"nearNotGeoPoint", R"({"where":{"place":{"$nearSphere":{"latitude":1}}}})"},
        ErrorCase{"nearOutOfRange",
                  R"({"where":{"place":{"$nearSphere":{"__type":"GeoPoint","latitude":91,"longitude":0}}}})"},
        ErrorCase{"maxDistanceAlone", R"({"where":{"place":{"$maxDistance":1}}})"},
        ErrorCase{
            "boxOfOnePoint",
            R"({"where":{"place":{"$within":{"$box":[{"__type":"GeoPoint","latitude":1,"longitude":1}]}}}})"},
        ErrorCase{"inQueryWithoutClass", R"({"where":{"author":{"$inQuery":{"where":{}}}}})"},
        ErrorCase{"inQueryBadInnerWhere",
                  R"({"where":{"author":{"$inQuery":{"className":"User","where":{"a":{"$x":1}}}}}})"},
        ErrorCase{"selectWithoutKey", R"({"where":{"votes":{"$select":{"query":{"className":"User"}}}}})"},
        ErrorCase{"relatedToNotPointer", R"({"where":{"$relatedTo":{"object":"c1","key":"students"}}})"},
        ErrorCase{"orNotArray", R"({"where":{"$or":{}}})"},
        ErrorCase{"orOfNonObjects", R"({"where":{"$or":[1]}})"}));

// Paging and shaping parameters of the wrong type or range; limit also arrives as text, so "-1"
// and "ten" test that form.
INSTANTIATE_TEST_SUITE_P(
    Parameters, QueryErrorsTest,
    ::testing::Values(
        ErrorCase{"negativeLimit", R"({"limit":"-1"})"}, ErrorCase{"limitNotNumber", R"({"limit":"ten"})"},
        ErrorCase{"limitFraction", R"({"limit":2.5})"}, ErrorCase{"negativeSkip", R"({"skip":-5})"},
        ErrorCase{"countNotFlag", R"({"count":"maybe"})"}, ErrorCase{"orderNotString", R"({"order":5})"},
        ErrorCase{"orderEmptyKey", R"({"order":"votes,-"})"}, ErrorCase{"keysNotString", R"({"keys":3})"},
        ErrorCase{"includeOfNumbers", R"({"include":[1]})"},
        ErrorCase{"redirectNotString", R"({"redirectClassNameForKey":1})"}));

TEST(MalformedQueryTest, ParametersThatAreNotAnObject) {
  MemoryObjectSource source;
  // A JSON array in place of an object as the whole parameter set.
  auto reply = runQuery("Post", parse("[]"), source);
  ASSERT_TRUE(std::holds_alternative<QueryError>(reply));
  EXPECT_EQ(std::get<QueryError>(reply).code, 102);
}

// Hostile nesting must end in an error, not in a stack overflow: of values, of sub-queries (kept shallow
// enough to pass the value guard), and of "$or".
TEST(MalformedQueryTest, DeepNestingIsRefused) {
  MemoryObjectSource source;
  addSampleData(source);
  // 100000 nested arrays used as a value.
  const std::string deepValue = std::string(100000, '[') + std::string(100000, ']');
  std::string deepQueries = "{}";
  // Twenty levels of $inQuery, each one wrapping the previous where.
  for (int i = 0; i < 20; ++i)
    deepQueries = R"({"author":{"$inQuery":{"className":"User","where":)" + deepQueries + "}}}";
  std::string deepOr = "{}";
  // Two hundred levels of $or, each one holding the previous clause.
  for (int i = 0; i < 200; ++i) deepOr = R"({"$or":[)" + deepOr + "]}";

  for (const std::string& where : {R"({"tags":)" + deepValue + "}", deepQueries, deepOr}) {
    rapidjson::Document params(rapidjson::kObjectType);
    // The where goes in as a string value copied into the document's allocator, so the engine has
    // to parse it from text.
    params.AddMember("where", rapidjson::Value(where.c_str(), params.GetAllocator()), params.GetAllocator());
    auto reply = runQuery("Post", params, source);
    ASSERT_TRUE(std::holds_alternative<QueryError>(reply)) << where.substr(0, 60);
    EXPECT_EQ(std::get<QueryError>(reply).code, 102);
  }
}

}  // namespace
}  // namespace devserver::testing
