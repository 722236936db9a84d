/*
 * Tests that run KMQuery finds, counts and gets against the server run by NetworkClientTest. Items
 * are seeded with a numeric "n" and an "odd"/"even" "group". The tests check paging, conditions
 * the server accepts, the refusal of new runs while one is outstanding, and cancelling. They also
 * check misuse that raises without marking the query as running, and background blocks that are
 * delivered by pumping the main run loop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>

#include "../network/NetworkClientFixture.h"
#include "client/object/KMObject.h"
#include "client/query/KMQuery.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Exception.h"

namespace {

using platform::Value;

class KMQueryExecutionTest : public networktest::NetworkClientTest {
 protected:
  void SetUp() override {
    NetworkClientTest::SetUp();
    className_ = std::string("Item") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Item n gets n = 0 … count − 1 and group "even" or "odd" by the parity of n. For example, 60
  // items give 30 of each group.
  void saveItems(int count) {
    for (int n = 0; n < count; ++n) {
      ASSERT_EQ(request("POST", "/1/classes/" + className_,
                        R"({"n":)" + std::to_string(n) + R"(,"group":")" + (n % 2 ? "odd" : "even") + R"("})")
                    .status,
                201);
    }
  }
  KMQuery::Pointer query() const { return KMQuery::queryWithClassName(className_); }

  std::string className_;
};

// Unlike objecttest::reasonOf, this returns a marker text when nothing is raised, so a missing
// exception fails the comparison visibly.
std::string reasonOf(const std::function<void()>& block) {
  try {
    block();
  } catch (const platform::Exception& exception) {
    return exception.reason();
  }
  return "(nothing raised)";
}

// Reads "n" of each result in order; every element must be a KMObject holding an integer n.
std::vector<long long> numbers(const platform::Array& objects) {
  std::vector<long long> values;
  for (const auto& object : objects)
    values.push_back(object.object<KMObject>()->objectForKey("n").integerValue());
  return values;
}

TEST_F(KMQueryExecutionTest, PagesCountsAndGets) {
  saveItems(60);
  platform::Error error;
  const auto all = query()->orderByAscending("n")->findObjects(&error);
  ASSERT_EQ(all.size(), 60u) << error.description();
  EXPECT_EQ(all[0].object<KMObject>()->kumoClassName(), className_);

  const auto page = query()->orderByAscending("n");
  page->setLimit(10);
  page->setSkip(25);
  // Over the ascending n = 0 … 59, skipping 25 and taking 10 gives n = 25 … 34.
  const auto numbersOfPage = numbers(page->findObjects(&error));
  ASSERT_EQ(numbersOfPage.size(), 10u);
  EXPECT_EQ(numbersOfPage.front(), 25);
  EXPECT_EQ(numbersOfPage.back(), 34);
  // Skipping 55 leaves only n = 55 … 59, five objects, below the limit of 10.
  page->setSkip(55);
  EXPECT_EQ(page->findObjects().size(), 5u);
  // A limit of 0 returns no objects; only the default of -1 means no limit.
  page->setLimit(0);
  EXPECT_EQ(page->findObjects().size(), 0u);

  EXPECT_EQ(query()->whereKeyEqualTo("group", "odd")->countObjects(&error), 30);
  // 50 ≤ n < 55 matches n = 50 … 54, five objects.
  EXPECT_EQ(query()->whereKeyGreaterThanOrEqualTo("n", 50)->whereKeyLessThan("n", 55)->countObjects(), 5);

  const auto first = query()->orderByDescending("n");
  first->setLimit(50);
  // The descending order makes n = 59 first.
  const auto top = first->getFirstObject(&error);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->objectForKey("n"), Value(59));
  // getFirstObject sets the query's own limit to 1, replacing the 50.
  EXPECT_EQ(first->limit(), 1);

  const auto byId = query()->getObjectWithId(*top->objectId(), &error);
  ASSERT_TRUE(byId);
  EXPECT_EQ(byId->objectForKey("n"), Value(59));

  platform::Error missing;
  // An unknown id yields no object and code 101.
  EXPECT_FALSE(query()->getObjectWithId("nosuchid", &missing));
  EXPECT_EQ(missing.code(), 101);
  EXPECT_EQ(missing.localizedDescription(), "No results matched the query.");
  EXPECT_FALSE(query()->whereKeyEqualTo("n", 1000)->getFirstObject(&missing));
  EXPECT_EQ(missing.code(), 101);

  clearLog();
  // An empty id returns nothing without sending any request, so the cleared log stays empty.
  EXPECT_FALSE(query()->getObjectWithId(""));
  EXPECT_TRUE(requests().empty());
}

TEST_F(KMQueryExecutionTest, BuilderChainsAreAcceptedByTheServer) {
  saveItems(6);
  const auto odd = [this] { return query()->whereKeyEqualTo("group", "odd"); };
  // With six items, n = 0 … 5, each expected count follows from the seeding. For example, 1 < n <
  // 4 gives {2, 3}, and {1, 2, 9} matches only 1 and 2. "od" and "^ODD" with option "i" match the
  // three odd items, while "en" and "v" match the three even items. Matching n against the odd
  // items' n gives 3, and not matching gives the other 3.
  const std::pair<KMQuery::Pointer, std::size_t> cases[] = {
      {query()->whereKeyGreaterThan("n", 1)->whereKeyLessThan("n", 4), 2},
      {query()->whereKeyNotEqualTo("group", "odd"), 3},
      {query()->whereKeyContainedIn("n", {1, 2, 9}), 2},
      {query()->whereKeyNotContainedIn("n", {1, 2}), 4},
      {query()->whereKeyExists("n")->whereKeyDoesNotExist("missing"), 6},
      {query()->whereKeyHasPrefix("group", "od"), 3},
      {query()->whereKeyHasSuffix("group", "en"), 3},
      {query()->whereKeyContainsString("group", "v"), 3},
      {query()->whereKeyMatchesRegex("group", "^ODD", "i"), 3},
      {KMQuery::orQueryWithSubqueries(
           std::vector<KMQuery::Pointer>{query()->whereKeyEqualTo("n", 0), query()->whereKeyEqualTo("n", 5)}),
       2},
      {query()->whereKeyMatchesKeyInQuery("n", "n", odd()), 3},
      {query()->whereKeyDoesNotMatchKeyInQuery("n", "n", odd()), 3},
      {query()->selectKeys(std::vector<std::string>{"n"})->orderByDescending("n"), 6},
  };
  for (const auto& [built, expected] : cases) {
    platform::Error error;
    const auto found = built->findObjects(&error);
    // On a mismatch the encoded parameters and the error are printed, to show which condition the
    // server read differently.
    EXPECT_EQ(found.size(), expected)
        << platform::JSON::write(KMQuery::findParametersForState(built->state(), true)) << " "
        << error.description();
  }
}

TEST_F(KMQueryExecutionTest, RunningQueriesRefuseChangesAndCanBeCancelled) {
  saveItems(3);
  // Answering the class's requests with a 500, with a retry delay of 0.2 s, keeps the background
  // find outstanding while the checks below run.
  failNext("/1/classes/" + className_, 500, R"({"code":1,"error":"busy"})", 3);
  runner()->setInitialRetryDelay(0.2);
  const auto q = query();
  const auto task = q->findObjectsInBackground();
  EXPECT_TRUE(q->isRunning());
  // An outstanding run refuses new runs and condition changes alike, with one reason text.
  EXPECT_EQ(reasonOf([&] { q->findObjectsInBackground(); }),
            "This query has an outstanding network connection. You have to wait until it's done.");
  EXPECT_EQ(reasonOf([&] { q->whereKeyEqualTo("n", 1); }),
            "This query has an outstanding network connection. You have to wait until it's done.");
  EXPECT_EQ(reasonOf([&] { q->getObjectInBackgroundWithId("x"); }),
            "This query has an outstanding network connection. You have to wait until it's done.");
  // The refused get by id added no objectId condition, so a refused call leaves the state
  // unchanged.
  EXPECT_FALSE(q->state().conditions() && q->state().conditions()->contains("objectId"));
  // setLimit skips the running check. Its limit of 2 carries into the rerun below, which is why
  // that rerun returns two objects.
  q->setLimit(2);  // not guarded
  q->cancel();
  EXPECT_FALSE(q->isRunning());
  // Cancel clears the running mark at once, but the task itself is awaited before its cancelled
  // flag is checked.
  task->waitUntilFinished();
  EXPECT_TRUE(task->isCancelled());
  // Once cancelled, the query runs again.
  runner()->setInitialRetryDelay(0.01);
  EXPECT_EQ(q->findObjects().size(), 2u);
}

TEST_F(KMQueryExecutionTest, MisuseOfRunsRaisesWithoutMarkingTheQuery) {
  auto q = query();
  // CacheThenNetwork needs a callback to give two answers, so the task form and the synchronous
  // count raise before starting.
  q->setCachePolicy(kKMCachePolicyCacheThenNetwork);
  EXPECT_EQ(reasonOf([&] { q->findObjectsInBackground(); }),
            "kKMCachePolicyCacheThenNetwork can only be used with methods that have a callback.");
  EXPECT_EQ(reasonOf([&] { q->countObjects(); }),
            "kKMCachePolicyCacheThenNetwork can only be used with methods that have a callback.");
  EXPECT_FALSE(q->isRunning());

  // ignoreACLs is set on a state copy and the query is built from that copy, so the check must
  // happen when the run starts.
  KMQueryState ignoring = query()->state();
  ignoring.setShouldIgnoreACLs(true);
  const auto network = KMQuery::queryWithState(ignoring);
  EXPECT_EQ(reasonOf([&] { network->findObjectsInBackground(); }),
            "`ignoreACLs` can only be used with Local Datastore queries.");
  EXPECT_FALSE(network->isRunning());

  // Without the offline store the local forms are refused.
  for (const auto& local :
       std::vector<std::function<void()>>{[&] { q->fromLocalDatastore(); }, [&] { q->fromPin(); },
                                          [&] { q->fromPinWithName("p"); }, [&] { q->ignoreACLs(); }})
    EXPECT_EQ(reasonOf(local), "Method requires Pinning enabled.");
}

TEST_F(KMQueryExecutionTest, AReleasedQueryStillAnswersAndCallbacksRunOnTheMainQueue) {
  saveItems(4);
  std::atomic<int> calls = 0;
  platform::Array found;
  // Starting at -2 keeps the value apart from a real count and from the -1 that marks a
  // cached-count miss.
  int counted = -2;
  {
    // The query goes out of scope before its block runs; the run must still finish and deliver.
    auto q = query();
    q->findObjectsInBackgroundWithBlock(
        [&](const Value& result, const std::shared_ptr<platform::Error>& error) {
          EXPECT_FALSE(error);
          if (result.array()) found = *result.array();
          ++calls;
        });
  }
  query()->countObjectsInBackgroundWithBlock([&](int count, const std::shared_ptr<platform::Error>&) {
    counted = count;
    ++calls;
  });
  // The blocks are delivered only while the main run loop is pumped, so the test pumps until both
  // have counted.
  ASSERT_TRUE(platform::MainRunLoop::pumpUntil([&] { return calls == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(found.size(), 4u);
  EXPECT_EQ(counted, 4);
}

}  // namespace
