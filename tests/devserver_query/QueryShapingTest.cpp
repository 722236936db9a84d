/*
 * Checks how runQuery shapes results: sort order across missing and mixed values, paging with
 * limit and skip, the default cap, counts, how far it reads a source, key projection, include
 * expansion and class redirection. The fixture loads fresh sample data for each test. run turns a
 * QueryError into a test failure plus an empty result, so later checks fail instead of crashing.
 * CountingSource wraps the memory source to count how many objects a query takes from it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "MemoryObjectSource.h"

namespace devserver::testing {
namespace {

using Ids = std::vector<std::string>;

class QueryShapingTest : public ::testing::Test {
 protected:
  QueryShapingTest() { addSampleData(source_); }

  rapidjson::Document run(const std::string& className, const std::string& params) {
    auto reply = runQuery(className, parse(params), source_);
    if (auto* error = std::get_if<QueryError>(&reply)) {
      ADD_FAILURE() << params << ": " << error->message;
      return parse(R"({"results":[]})");
    }
    return std::move(std::get<rapidjson::Document>(reply));
  }

  MemoryObjectSource source_;
};

TEST_F(QueryShapingTest, OrdersByKeysWithMissingFirstAndBooleansFalseFirst) {
  // votes are 3 on p1, 10 on p2, -1 on p3 and missing on p4, so the missing value sorts first: p4,
  // p3, p1, p2; descending order reverses this.
  EXPECT_EQ(resultIds(run("Post", R"({"order":"votes"})")), (Ids{"p4", "p3", "p1", "p2"}));
  EXPECT_EQ(resultIds(run("Post", R"({"order":"-votes"})")), (Ids{"p2", "p1", "p3", "p4"}));
  // p3 and p4 have no done, p2 is false and p1 true, giving p3, p4, p2, p1; the tie between p3 and
  // p4 keeps creation order.
  EXPECT_EQ(resultIds(run("Post", R"({"order":"done"})")), (Ids{"p3", "p4", "p2", "p1"}));
  EXPECT_EQ(resultIds(run("Post", R"({"order":"-createdAt"})")), (Ids{"p4", "p3", "p2", "p1"}));
}

TEST_F(QueryShapingTest, OrdersBySeveralKeys) {
  // u1 and u3 are both 30: -age,name puts them first with ann before cat, then bob at 20;
  // age,-name gives bob, then cat before ann.
  EXPECT_EQ(resultIds(run("User", R"({"order":"-age,name"})")), (Ids{"u1", "u3", "u2"}));
  EXPECT_EQ(resultIds(run("User", R"({"order":"age,-name"})")), (Ids{"u2", "u3", "u1"}));
}

TEST_F(QueryShapingTest, NearSphereOrdersByDistanceUnlessAnOrderIsGiven) {
  // From (0, 9), p2 at (0, 10) is one degree away, p1 at (0, 0) nine degrees, and p3 at (50, 179)
  // far off; p4 has no place and drops out.
  const std::string near = "{\"place\":{\"$nearSphere\":" + geoPoint(0, 9) + "}}";
  EXPECT_EQ(resultIds(run("Post", "{\"where\":" + near + "}")), (Ids{"p2", "p1", "p3"}));
  // An explicit order wins over distance: votes -1, 3 and 10 give p3, p1, p2, still without p4.
  EXPECT_EQ(resultIds(run("Post", "{\"where\":" + near + ",\"order\":\"votes\"}")), (Ids{"p3", "p1", "p2"}));
}

// Equal sort values and even equal creation times must still give pages that neither overlap nor skip.
TEST(QueryPagingTest, PagesOverTiesAreStable) {
  MemoryObjectSource source;
  std::vector<std::string> objects;
  for (int i = 0; i < 9; ++i) {
    // i / 3 puts three items on each day, e.g. i0 to i2 on the first day and i6 to i8 on the
    // third, all with rank 1, so only createdAt and objectId tell them apart.
    const std::string created = "2024-01-0" + std::to_string(1 + i / 3) + "T00:00:00.000Z";
    objects.push_back(R"({"objectId":"i)" + std::to_string(i) + R"(","createdAt":")" + created +
                      R"(","updatedAt":")" + created + R"(","rank":1})");
  }
  // A fixed seed shuffles insertion order the same way each run, so the expected order cannot come
  // from insertion.
  std::shuffle(objects.begin(), objects.end(), std::mt19937(7));
  for (const auto& object : objects) source.add("Item", object);

  Ids paged;
  // skip 0, 4 and 8 with limit 4 give pages of 4, 4 and 1 items.
  for (int skip = 0; skip < 9; skip += 4) {
    auto reply = runQuery(
        "Item", parse(R"({"order":"-rank","limit":"4","skip":")" + std::to_string(skip) + "\"}"), source);
    for (const auto& id : resultIds(std::get<rapidjson::Document>(reply))) paged.push_back(id);
  }
  EXPECT_EQ(paged, (Ids{"i0", "i1", "i2", "i3", "i4", "i5", "i6", "i7", "i8"}));
}

TEST_F(QueryShapingTest, LimitAndSkipAsStringsOrNumbers) {
  // With no order, results follow creation order: skipping p1 and taking two gives p2, p3; skip 9
  // overshoots the four posts and returns nothing.
  EXPECT_EQ(resultIds(run("Post", R"({"limit":"2","skip":"1"})")), (Ids{"p2", "p3"}));
  EXPECT_EQ(resultIds(run("Post", R"({"limit":2})")), (Ids{"p1", "p2"}));
  EXPECT_EQ(resultIds(run("Post", R"({"skip":9})")), Ids{});
}

TEST(QueryLimitTest, WithoutLimitReturnsTheDefaultThousand) {
  MemoryObjectSource source;
  // 1005 objects, five more than the cap expected when no limit is given.
  for (int i = 0; i < 1005; ++i) {
    source.add("Item",
               R"({"objectId":"i)" + std::to_string(i) +
                   R"(","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"})");
  }
  auto reply = runQuery("Item", parse("{}"), source);
  EXPECT_EQ(std::get<rapidjson::Document>(reply)["results"].Size(), 1000u);
}

TEST_F(QueryShapingTest, CountIsTheTotalBeforeSkipAndLimit) {
  const auto countOnly = run("Post", R"({"count":"1","limit":"0"})");
  // Comparing the text also fixes member order: results comes before count.
  EXPECT_EQ(toJson(countOnly), R"({"results":[],"count":4})");
  // Only p1 with 3 and p2 with 10 have votes above 0, so count is 2, while skip 1 and limit 1
  // leave just p2.
  const auto page = run("Post", R"({"where":{"votes":{"$gt":0}},"count":1,"limit":1,"skip":1})");
  EXPECT_EQ(resultIds(page), (Ids{"p2"}));
  EXPECT_EQ(page["count"].GetInt(), 2);
  // A count of 0 leaves the count member out.
  EXPECT_FALSE(run("Post", R"({"count":"0"})").HasMember("count"));
}

// Hands out `count` items and counts how many the engine took.
class CountingSource : public MemoryObjectSource {
 public:
  // Ids are zero-padded to five digits so their text order matches i; since 7919 shares no factor
  // with 2000, n = i * 7919 % 2000 takes every value from 0 to 1999 exactly once, e.g. i = 1 gives
  // 1919.
  explicit CountingSource(int count) {
    for (int i = 0; i < count; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "i%05d", i);
      add("Item",
          R"({"objectId":")" + std::string(id) +
              R"(","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z","n":)" +
              std::to_string((i * 7919) % count) + "}");
    }
  }
  void scan(const std::string& className, const ScanFilter& filter, const Visitor& visit) override {
    MemoryObjectSource::scan(className, filter, [&](rapidjson::Document& object) {
      // Counts every object handed to the engine, including those it skips.
      ++visited;
      return visit(object);
    });
  }
  int visited = 0;
};

TEST(QueryStreamingTest, APageStopsReadingOnceFullAndAnOrderedPageKeepsTheBest) {
  CountingSource source(2000);
  auto page = runQuery("Item", parse(R"({"limit":5,"skip":3})"), source);
  EXPECT_EQ(resultIds(std::get<rapidjson::Document>(page)),
            (Ids{"i00003", "i00004", "i00005", "i00006", "i00007"}));
  // With no order, three skipped and five taken need exactly eight objects read.
  EXPECT_EQ(source.visited, 8);

  source.visited = 0;
  auto counted = runQuery("Item", parse(R"({"limit":5,"count":1})"), source);
  EXPECT_EQ(std::get<rapidjson::Document>(counted)["count"].GetInt(), 2000);
  // Counting needs the total, so all 2000 objects are read.
  EXPECT_EQ(source.visited, 2000);

  // Sorting by n descending and skipping 2 drops 1999 and 1998, so the page holds 1997, 1996,
  // 1995; keys n keeps n in the results.
  auto ordered = runQuery("Item", parse(R"({"order":"-n","limit":3,"skip":2,"keys":"n"})"), source);
  const auto& results = std::get<rapidjson::Document>(ordered)["results"];
  ASSERT_EQ(results.Size(), 3u);
  EXPECT_EQ(results[0]["n"].GetInt(), 1997);
  EXPECT_EQ(results[2]["n"].GetInt(), 1995);
}

TEST_F(QueryShapingTest, KeysKeepIdentityAndTimestamps) {
  const auto selected = run("Post", R"({"where":{"objectId":"p1"},"keys":"title,votes"})");
  // objectId, createdAt and updatedAt come first and stay, even though keys names only title and
  // votes.
  EXPECT_EQ(
      toJson(selected["results"][0]),
      R"({"objectId":"p1","createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-05T00:00:00.000Z",)"
      R"("title":"Hello World","votes":3})");
  const auto none = run("Post", R"({"where":{"objectId":"p1"},"keys":""})");
  // An empty keys string leaves just those three members.
  EXPECT_EQ(none["results"][0].MemberCount(), 3u);
}

TEST_F(QueryShapingTest, IncludeReplacesPointersAlongDottedPaths) {
  // The author of p1 is u1, whose best is p2; include replaces both pointers with objects marked
  // with __type Object and their className.
  const auto reply = run("Post", R"({"where":{"objectId":"p1"},"include":"author.best"})");
  const auto& author = reply["results"][0]["author"];
  EXPECT_STREQ(author["__type"].GetString(), "Object");
  EXPECT_STREQ(author["className"].GetString(), "User");
  EXPECT_STREQ(author["name"].GetString(), "ann");
  EXPECT_STREQ(author["best"]["__type"].GetString(), "Object");
  EXPECT_STREQ(author["best"]["title"].GetString(), "hello there");
}

TEST_F(QueryShapingTest, IncludeCoversArraysAndLeavesUnreadablePointers) {
  // Results come in creation order, p2 then p4; p2's readers u1 and u3 are expanded in array
  // order, while p4's author u9 does not exist and stays exactly the pointer text it was.
  const auto reply = run("Post", R"({"where":{"objectId":{"$in":["p2","p4"]}},"include":"readers,author"})");
  const auto& readers = reply["results"][0]["readers"];
  EXPECT_STREQ(readers[0]["name"].GetString(), "ann");
  EXPECT_STREQ(readers[1]["name"].GetString(), "cat");
  EXPECT_EQ(toJson(reply["results"][1]["author"]), pointer("User", "u9"));
}

TEST_F(QueryShapingTest, DottedKeysProjectIncludedObjects) {
  // Dotted keys name members inside the included author; objectId stays on it, and the post itself
  // keeps none of its other fields, such as title.
  const auto reply = run("Post", R"({"where":{"objectId":"p1"},"include":"author","keys":"author.name"})");
  const auto& author = reply["results"][0]["author"];
  EXPECT_TRUE(author.HasMember("name"));
  EXPECT_TRUE(author.HasMember("objectId"));
  EXPECT_FALSE(author.HasMember("age"));
  EXPECT_FALSE(reply["results"][0].HasMember("title"));
}

TEST_F(QueryShapingTest, RedirectAnswersWithTheRelationsClass) {
  // The where selects the students relation of Course c1, but the reply lists its members u1 and
  // u3 and gives User as className; a query without redirect has no className member.
  const auto reply =
      run("Course", "{\"redirectClassNameForKey\":\"students\",\"where\":{\"$relatedTo\":{\"object\":" +
                        pointer("Course", "c1") + ",\"key\":\"students\"}}}");
  EXPECT_EQ(resultIds(reply), (Ids{"u1", "u3"}));
  EXPECT_STREQ(reply["className"].GetString(), "User");
  EXPECT_FALSE(run("Post", "{}").HasMember("className"));
}

}  // namespace
}  // namespace devserver::testing
