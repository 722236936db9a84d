// Queries over HTTP: every operator the client sends reaches the engine through both the query string and a
// tunnelled body, and results respect access control, paging and includes.
#include <curl/curl.h>

#include <set>

#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

// Passing 0 as the length makes curl_easy_escape measure the string itself. The unique_ptr frees
// curl's buffer with curl_free once the std::string copy has been made.
std::string urlEncode(const std::string& text) {
  std::unique_ptr<char, decltype(&curl_free)> encoded(curl_easy_escape(nullptr, text.c_str(), 0), curl_free);
  return encoded.get();
}

class QueriesTest : public DevServerTest {
 protected:
  // Seeds two Classes: Maths, not muted, and Art, muted. It also seeds three Q objects. a points
  // at Maths through cls. b and c name a Class through the string ref. c has no flag. Their
  // geopoints sit at 0,0, at 10,10 and at 50,50.
  void SetUp() override {
    DevServerTest::SetUp();
    classId_ = create("Class", R"({"ClassName":"Maths","Muted":false})");
    create("Class", R"({"ClassName":"Art","Muted":true})");
    const std::string owner = R"({"__type":"Pointer","className":"Class","objectId":")" + classId_ + R"("})";
    create("Q", R"({"name":"a","n":1,"tags":["x","y"],"flag":false,"text":"Hello World",
                    "loc":{"__type":"GeoPoint","latitude":0,"longitude":0},"cls":)" +
                    owner + "}");
    create("Q", R"({"name":"b","n":2,"tags":["y"],"flag":true,"text":"hello there",
                    "loc":{"__type":"GeoPoint","latitude":10,"longitude":10},"ref":"Maths"})");
    create("Q", R"j({"name":"c","n":3,"tags":[],"text":"a.b (c)",
                     "loc":{"__type":"GeoPoint","latitude":50,"longitude":50},"ref":"Art"})j");
  }

  // On an error reply, returns one marker element that holds the body. A failed EXPECT_EQ then
  // prints what the server answered.
  std::set<std::string> names(const HttpReply& reply) const {
    std::set<std::string> found;
    if (!reply.json.IsObject() || !reply.json.HasMember("results")) return {"<error " + reply.body + ">"};
    for (const auto& result : reply.json["results"].GetArray()) found.insert(result["name"].GetString());
    return found;
  }

  // The id of Maths. The seed objects point at it, and the access test later makes it private.
  std::string classId_;
};

struct WhereCase {
  const char* name;
  const char* where;
  std::set<std::string> expected;
};

// Each case runs as a GET with a URL-encoded where and as a tunnelled POST. Both forms must give
// the same set.
TEST_F(QueriesTest, EveryOperatorByQueryStringAndByTunnelledBody) {
  // Equality on an array matches arrays that contain the value. $ne matches c, which has no flag.
  // $inQuery keeps a, whose cls is the unmuted Maths, while $notInQuery keeps b and c, which have
  // no cls. $select keeps ref values equal to a muted Class's name, so only c (Art) matches, and
  // $dontSelect keeps the rest. Beside $or the plain key must also hold: n is 1 or 3 and tags
  // holds x, which leaves only a.
  const std::vector<WhereCase> cases = {
      {"equality", R"({"n":2})", {"b"}},
      {"equality on an array", R"({"tags":"y"})", {"a", "b"}},
      {"not equal, missing matches", R"({"flag":{"$ne":true}})", {"a", "c"}},
      {"ranges", R"({"n":{"$gt":1,"$lte":3}})", {"b", "c"}},
      {"less than", R"({"n":{"$lt":2}})", {"a"}},
      {"greater or equal", R"({"n":{"$gte":3}})", {"c"}},
      {"in", R"({"name":{"$in":["a","c","z"]}})", {"a", "c"}},
      {"not in", R"({"name":{"$nin":["a"]}})", {"b", "c"}},
      {"all", R"({"tags":{"$all":["x","y"]}})", {"a"}},
      {"exists", R"({"flag":{"$exists":true}})", {"a", "b"}},
      {"does not exist", R"({"flag":{"$exists":false}})", {"c"}},
      {"regex with options", R"({"text":{"$regex":"^hello","$options":"i"}})", {"a", "b"}},
      {"quoted regex", R"({"text":{"$regex":"\\Qa.b (c)\\E"}})", {"c"}},
      {"near sphere within distance",
       R"({"loc":{"$nearSphere":{"__type":"GeoPoint","latitude":0,"longitude":0},
                                              "$maxDistance":0.3}})",
       {"a", "b"}},
      {"within box",
       R"({"loc":{"$within":{"$box":[{"__type":"GeoPoint","latitude":5,"longitude":5},
                                                   {"__type":"GeoPoint","latitude":60,"longitude":60}]}}})",
       {"b", "c"}},
      {"in query", R"({"cls":{"$inQuery":{"where":{"Muted":false},"className":"Class"}}})", {"a"}},
      {"not in query",
       R"({"cls":{"$notInQuery":{"where":{"Muted":false},"className":"Class"}}})",
       {"b", "c"}},
      {"select",
       R"({"ref":{"$select":{"query":{"where":{"Muted":true},"className":"Class"},"key":"ClassName"}}})",
       {"c"}},
      {"don't select",
       R"({"ref":{"$dontSelect":{"query":{"where":{"Muted":true},"className":"Class"},"key":"ClassName"}}})",
       {"a", "b"}},
      {"or beside plain keys", R"({"$or":[{"n":1},{"n":3}],"tags":"x"})", {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(request("GET", "/1/classes/Q?where=" + urlEncode(c.where))), c.expected);
    EXPECT_EQ(
        names(request("POST", "/1/classes/Q", std::string(R"({"_method":"GET","where":)") + c.where + "}")),
        c.expected);
  }
  // Each malformed where gets error 102: an unknown operator, an $in that is not an array, and a
  // where that is an array.
  for (const char* bad : {R"({"n":{"$bogus":1}})", R"({"n":{"$in":5}})", R"([1])"}) {
    EXPECT_EQ(
        request("POST", "/1/classes/Q", std::string(R"({"_method":"GET","where":)") + bad + "}").errorCode(),
        102)
        << bad;
  }
}

TEST_F(QueriesTest, OrderPagingCountKeysAndInclude) {
  const auto page = [&](const std::string& parameters) {
    return request("POST", "/1/classes/Q", R"({"_method":"GET",)" + parameters + "}");
  };
  // Descending n gives c, b, a. Skipping 1 and taking 2 leaves b, a. limit and skip are accepted
  // as strings. keys trims each result to name and n, so tags is gone.
  const auto ordered = page(R"("order":"-n","limit":"2","skip":"1","keys":"name,n")");
  ASSERT_EQ(ordered.status, 200) << ordered.body;
  ASSERT_EQ(ordered.json["results"].Size(), 2u);
  EXPECT_EQ(ordered.json["results"][0]["name"], "b");
  EXPECT_EQ(ordered.json["results"][1]["name"], "a");
  EXPECT_FALSE(ordered.json["results"][0].HasMember("tags"));

  // With limit 0 only the count comes back. n > 1 matches b and c, giving 2.
  const auto counted = page(R"("count":"1","limit":"0","where":{"n":{"$gt":1}})");
  EXPECT_EQ(counted.json["count"].GetInt(), 2) << counted.body;
  // count may also be a number, and it does not suppress results when the limit is above zero.
  EXPECT_EQ(page(R"("count":1,"limit":1)").json["results"].Size(), 1u);

  // include replaces a's cls pointer with the Maths object itself.
  const auto included = page(R"("include":"cls","where":{"name":"a"})");
  ASSERT_EQ(included.json["results"].Size(), 1u) << included.body;
  EXPECT_EQ(included.json["results"][0]["cls"]["ClassName"], "Maths") << included.body;
}

TEST_F(QueriesTest, ResultsOnlyHoldWhatTheCallerMayRead) {
  const auto token = signUp("reader");
  const auto me = request("GET", "/1/users/me", "", appHeaders(token)).string("objectId");
  // Only the signed-up user may read this object.
  create("Q", R"({"name":"mine","n":9,"ACL":{")" + me + R"(":{"read":true}}})", token);
  // The class that "a" points at becomes private: the include then leaves the pointer as it is.
  ASSERT_EQ(request("PUT", "/1/classes/Class/" + classId_, R"({"ACL":{}})").status, 200);

  // Anonymous callers do not see mine. The signed-in reader does.
  EXPECT_EQ(names(request("GET", "/1/classes/Q")), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(names(request("GET", "/1/classes/Q", "", appHeaders(token))),
            (std::set<std::string>{"a", "b", "c", "mine"}));
  // The count obeys the ACL too: 3, not 4.
  EXPECT_EQ(request("GET", "/1/classes/Q?count=1&limit=0").json["count"].GetInt(), 3);
  const auto included =
      request("POST", "/1/classes/Q", R"({"_method":"GET","include":"cls","where":{"name":"a"}})");
  EXPECT_FALSE(included.json["results"][0]["cls"].HasMember("ClassName")) << included.body;
  // The subquery over Class only sees readable Classes. Maths is now private and nothing points at
  // Art, so no Q matches.
  EXPECT_EQ(names(request("GET", "/1/classes/Q?where=" +
                                     urlEncode(R"({"cls":{"$inQuery":{"where":{},"className":"Class"}}})"))),
            std::set<std::string>{});
}

// Conditions narrowed in storage must keep every object the full test would match, whatever the field holds:
// arrays containing the value, numbers of either kind, booleans, dates, nothing at all. Each query runs
// twice: before and after an index serves its key.
TEST_F(QueriesTest, ConditionsNarrowedInStorageKeepEveryMatch) {
  // Each value gives v a different kind. "one" (1.0) must match the integer 1. "big" is 2^53 + 1,
  // which a double cannot hold, so it must match exactly. "null" still counts as existing, so
  // $exists false matches only "missing".
  const std::vector<std::pair<std::string, std::string>> values = {
      {"text", R"("x")"},
      {"texts", R"(["x","y"])"},
      {"int", "1"},
      {"real", "1.5"},
      {"one", "1.0"},
      {"numbers", "[1,5]"},
      {"yes", "true"},
      {"no", "false"},
      {"null", "null"},
      {"object", R"({"v":"x"})"},
      {"date", R"({"__type":"Date","iso":"2020-01-01T00:00:00.000Z"})"},
      {"big", "9007199254740993"},
  };
  for (const auto& [name, value] : values) create("Mixed", R"({"name":")" + name + R"(","v":)" + value + "}");
  create("Mixed", R"({"name":"missing"})");
  // In "range of numbers", 1.5 and the 5 inside [1,5] fall in (1, 5], while 1 and 1.0 do not. In
  // "in", y matches texts, 5 matches numbers and false matches no. In the last case, int, one and
  // numbers also hold 1, but their names do not start with t.
  const std::vector<WhereCase> cases = {
      {"equal text", R"({"v":"x"})", {"text", "texts"}},
      {"equal number", R"({"v":1})", {"int", "one", "numbers"}},
      {"equal boolean", R"({"v":true})", {"yes"}},
      {"in", R"({"v":{"$in":["y",5,false]}})", {"texts", "numbers", "no"}},
      {"range of numbers", R"({"v":{"$gt":1,"$lte":5}})", {"real", "numbers"}},
      {"range of text", R"({"v":{"$gte":"x"}})", {"text", "texts"}},
      {"exists", R"({"v":{"$exists":false}})", {"missing"}},
      {"number past a double's integers", R"({"v":9007199254740993})", {"big"}},
      {"object id", R"({"objectId":{"$in":["nothing"]}})", {}},
      {"with a test left to the engine",
       R"({"v":{"$in":["x",1]},"name":{"$regex":"^t"}})",
       {"text", "texts"}},
  };
  // The same cases run twice, with no data changed between rounds, so both rounds must give the
  // same sets.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (round ? " (indexed)" : ""));
      const auto reply =
          request("POST", "/1/classes/Mixed", R"({"_method":"GET","where":)" + std::string(c.where) + "}");
      EXPECT_EQ(names(reply), c.expected) << reply.body;
    }
  }
}

}  // namespace
}  // namespace devserver::testing
