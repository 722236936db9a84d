/*
 * Runs one parameterized test per WhereCase, checking that a where clause selects exactly the
 * expected objects in the expected order. Each case puts its where text into a query body and runs
 * it against a MemoryObjectSource that the fixture fills with addSampleData. The fixture builds
 * that source in its constructor, so every case starts from the same data. The suites group the
 * cases by operator family: equality, comparison, sets, regex, geo and subqueries. A last plain
 * test passes the where clause as a JSON string instead of an object.
 */
#include <gtest/gtest.h>

#include "MemoryObjectSource.h"

namespace devserver::testing {
namespace {

// A single query case: name labels the instance, where is raw JSON spliced into the body, and the
// ids must match in order.
struct WhereCase {
  const char* name;
  std::string where;
  std::vector<std::string> expected;  // object ids in default order
  // Defaults to Post; only the relatedTo case overrides it, with User.
  std::string className = "Post";
};

// Lets gtest print a case by its name in failure output instead of dumping the struct's bytes.
std::ostream& operator<<(std::ostream& out, const WhereCase& c) {
  return out << c.name;
}

class WhereOperatorsTest : public ::testing::TestWithParam<WhereCase> {
 protected:
  // Each test instance gets its own filled source, so no case sees changes another one made.
  WhereOperatorsTest() { addSampleData(source_); }
  MemoryObjectSource source_;
};

TEST_P(WhereOperatorsTest, MatchesExpectedObjects) {
  const WhereCase& c = GetParam();
  // The body is built by concatenation, so where must be a complete JSON value; for example "{}"
  // gives {"where":{}}.
  auto reply = runQuery(c.className, parse("{\"where\":" + c.where + "}"), source_);
  // The streamed message is evaluated only when the assertion fails, so std::get<QueryError> runs
  // only when the reply really holds an error, and the case stops before comparing ids.
  ASSERT_TRUE(std::holds_alternative<rapidjson::Document>(reply)) << std::get<QueryError>(reply).message;
  // Vector equality also checks order, so each expected list is written in the reply's default
  // order.
  EXPECT_EQ(resultIds(std::get<rapidjson::Document>(reply)), c.expected);
}

// Used as the lower bound in the date comparison case.
const std::string kDateFeb15 = R"({"__type":"Date","iso":"2024-02-15T00:00:00.000Z"})";
// A complete subquery body shared by inQuery, notInQuery, select and dontSelect, so those four
// cases filter on the same set of users.
const std::string kUsersAged30 = R"({"where":{"age":30},"className":"User"})";

// These cases cover equality rules: 3.0 matches an integer, a scalar matches an array element, a
// whole array matches only the same array, dictionaries match regardless of key order, 0 does not
// match a boolean, and null matches missing fields.
INSTANTIATE_TEST_SUITE_P(
    Equality, WhereOperatorsTest,
    ::testing::Values(WhereCase{"string", R"({"title":"Hello World"})", {"p1"}},
                      WhereCase{"numberAcrossIntAndDouble", R"({"votes":3.0})", {"p1"}},
                      WhereCase{"arrayContains", R"({"tags":"b"})", {"p1", "p2"}},
                      WhereCase{"wholeArray", R"({"tags":["a","b"]})", {"p1"}},
                      WhereCase{"pointer", "{\"author\":" + pointer("User", "u1") + "}", {"p1", "p3"}},
                      WhereCase{"dateInAnotherSpelling",
                                R"({"when":{"__type":"Date","iso":"2024-02-01T00:00:00Z"}})",
                                {"p1"}},
                      WhereCase{"dictionaryIgnoringKeyOrder", R"({"meta":{"y":2,"x":1}})", {"p1", "p2"}},
                      WhereCase{"booleanIsNotNumber", R"({"done":0})", {}},
                      WhereCase{"nullMatchesMissing", R"({"done":null})", {"p3", "p4"}},
                      WhereCase{"objectId", R"({"objectId":"p2"})", {"p2"}},
                      WhereCase{"emptyWhere", "{}", {"p1", "p2", "p3", "p4"}}));

// In $ne, a missing field counts as not equal, so those objects are kept; comparing a number with
// a string matches nothing instead of failing.
INSTANTIATE_TEST_SUITE_P(
    Comparison, WhereOperatorsTest,
    ::testing::Values(WhereCase{"neMatchesMissing", R"({"votes":{"$ne":3}})", {"p2", "p3", "p4"}},
                      WhereCase{"neOnArray", R"({"tags":{"$ne":"a"}})", {"p2", "p3", "p4"}},
                      WhereCase{"neNull", R"({"done":{"$ne":null}})", {"p1", "p2"}},
                      WhereCase{"lt", R"({"votes":{"$lt":3}})", {"p3"}},
                      WhereCase{"lte", R"({"votes":{"$lte":3}})", {"p1", "p3"}},
                      WhereCase{"gte", R"({"votes":{"$gte":3}})", {"p1", "p2"}},
                      WhereCase{"range", R"({"votes":{"$gt":0,"$lt":10}})", {"p1"}},
                      WhereCase{"stringsByCodePoint", R"({"title":{"$gt":"Z"}})", {"p2", "p3", "p4"}},
                      WhereCase{"numberAgainstString", R"({"votes":{"$lt":"z"}})", {}},
                      WhereCase{"date", "{\"when\":{\"$gt\":" + kDateFeb15 + "}}", {"p2"}},
                      WhereCase{
                          "createdAtAsDate",
                          R"({"createdAt":{"$gte":{"__type":"Date","iso":"2024-01-02T00:00:00.000Z"}}})",
                          {"p2", "p3", "p4"}},
                      WhereCase{"updatedAtEquality",
                                R"({"updatedAt":{"__type":"Date","iso":"2024-01-05T00:00:00.000Z"}})",
                                {"p1"}}));

// $nin keeps objects that lack the field, and an empty $all list matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Sets, WhereOperatorsTest,
    ::testing::Values(WhereCase{"in", R"({"votes":{"$in":[3,10,99]}})", {"p1", "p2"}},
                      WhereCase{"inOnArray", R"({"tags":{"$in":["c","z"]}})", {"p2"}},
                      WhereCase{"ninMatchesMissing", R"({"votes":{"$nin":[3,10]}})", {"p3", "p4"}},
                      WhereCase{"all", R"({"tags":{"$all":["b","a"]}})", {"p1"}},
                      WhereCase{"allOfOne", R"({"tags":{"$all":["b"]}})", {"p1", "p2"}},
                      WhereCase{"allEmpty", R"({"tags":{"$all":[]}})", {}},
                      WhereCase{"exists", R"({"done":{"$exists":true}})", {"p1", "p2"}},
                      WhereCase{"notExists", R"({"done":{"$exists":false}})", {"p3", "p4"}}));

// In the JSON text, "\\Q" decodes to \Q, so the pattern itself quotes a.b*c and the dot and star
// are matched literally.
INSTANTIATE_TEST_SUITE_P(
    Regex, WhereOperatorsTest,
    ::testing::Values(
        WhereCase{"anchored", R"({"title":{"$regex":"^hello"}})", {"p2"}},
        WhereCase{"caseInsensitive", R"({"title":{"$regex":"^hello","$options":"i"}})", {"p1", "p2"}},
        WhereCase{
            "caseInsensitiveBeyondAscii", R"({"title":{"$regex":"\u00fcn\u00ef","$options":"i"}})", {"p3"}},
        WhereCase{"withoutMultiline", R"({"title":{"$regex":"^line"}})", {}},
        WhereCase{"multiline", R"({"title":{"$regex":"^line","$options":"m"}})", {"p3"}},
        WhereCase{"dotAll", R"({"title":{"$regex":"code.line","$options":"s"}})", {"p3"}},
        WhereCase{"extended", R"({"title":{"$regex":"hel lo # greeting","$options":"x"}})", {"p2"}},
        WhereCase{"quoted", R"({"title":{"$regex":"\\Qa.b*c\\E"}})", {"p4"}},
        WhereCase{"quotedIsLiteral", R"({"title":{"$regex":"\\Qb*c\\E"}})", {"p4"}}));

// The antimeridian box has its second coordinates running from 170 to -170, so the box must wrap
// across 180 instead of spanning the other way round the globe.
INSTANTIATE_TEST_SUITE_P(
    Geo, WhereOperatorsTest,
    ::testing::Values(WhereCase{"nearWithinDistance",
                                "{\"place\":{\"$nearSphere\":" + geoPoint(0, 9) + ",\"$maxDistance\":0.1}}",
                                {"p2"}},
                      WhereCase{"box",
                                "{\"place\":{\"$within\":{\"$box\":[" + geoPoint(-1, -1) + "," +
                                    geoPoint(1, 11) + "]}}}",
                                {"p1", "p2"}},
                      WhereCase{"boxOverAntimeridian",
                                "{\"place\":{\"$within\":{\"$box\":[" + geoPoint(40, 170) + "," +
                                    geoPoint(60, -170) + "]}}}",
                                {"p3"}}));

// inQueryWithLimit passes limit as the string "1" with a two-key order. orBesidePlainKey shows
// that $or is ANDed with the plain key beside it, so only p1 is left.
INSTANTIATE_TEST_SUITE_P(
    Subqueries, WhereOperatorsTest,
    ::testing::Values(
        WhereCase{"inQuery", "{\"author\":{\"$inQuery\":" + kUsersAged30 + "}}", {"p1", "p3"}},
        WhereCase{"notInQuery", "{\"author\":{\"$notInQuery\":" + kUsersAged30 + "}}", {"p2", "p4"}},
        WhereCase{
            "inQueryWithLimit",
            R"({"author":{"$inQuery":{"where":{},"className":"User","order":"-age,name","limit":"1"}}})",
            {"p1", "p3"}},
        WhereCase{"select",
                  "{\"votes\":{\"$select\":{\"query\":" + kUsersAged30 + ",\"key\":\"lucky\"}}}",
                  {"p1", "p2"}},
        WhereCase{"dontSelect",
                  "{\"votes\":{\"$dontSelect\":{\"query\":" + kUsersAged30 + ",\"key\":\"lucky\"}}}",
                  {"p3", "p4"}},
        WhereCase{"relatedTo",
                  "{\"$relatedTo\":{\"object\":" + pointer("Course", "c1") + ",\"key\":\"students\"}}",
                  {"u1", "u3"},
                  "User"},
        WhereCase{"or", R"({"$or":[{"votes":3},{"votes":10}]})", {"p1", "p2"}},
        WhereCase{"orBesidePlainKey", R"({"$or":[{"votes":3},{"votes":10}],"done":true})", {"p1"}},
        WhereCase{"orOfEmptyClauses", R"({"$or":[{},{}]})", {"p1", "p2", "p3", "p4"}}));

// Checks that a where clause given as JSON text gives the same result as the parsed object in the
// arrayContains case.
TEST(WhereTextTest, WhereGivenAsJsonTextMatchesLikeParsed) {
  MemoryObjectSource source;
  addSampleData(source);
  // The escaped string decodes to {"tags":"b"}, which must be parsed before matching.
  auto reply = runQuery("Post", parse(R"({"where":"{\"tags\":\"b\"}"})"), source);
  ASSERT_TRUE(std::holds_alternative<rapidjson::Document>(reply));
  EXPECT_EQ(resultIds(std::get<rapidjson::Document>(reply)), (std::vector<std::string>{"p1", "p2"}));
}

}  // namespace
}  // namespace devserver::testing
