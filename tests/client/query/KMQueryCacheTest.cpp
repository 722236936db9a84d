/*
 * Tests of KMQuery cache policies against the server run by NetworkClientTest. Each test seeds its
 * own class with three objects. The tests fill, read, age out and clear the cached results, and
 * answer from the cache while the client points at a dead port. They also check that the
 * cache-then-network form calls its block once for the cache and once for the network.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "../network/NetworkClientFixture.h"
#include "client/object/KMObject.h"
#include "client/query/KMQuery.h"
#include "platform/dispatch/MainRunLoop.h"

namespace {

using platform::Value;

class KMQueryCacheTest : public networktest::NetworkClientTest {
 protected:
  void SetUp() override {
    NetworkClientTest::SetUp();
    // Putting the test name in the class name gives each test its own server rows, so the seeding
    // below leaves exactly three objects.
    className_ = std::string("Cached") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (int n = 0; n < 3; ++n)
      ASSERT_EQ(request("POST", "/1/classes/" + className_, R"({"n":)" + std::to_string(n) + "}").status,
                201);
  }
  // Builds a new query on every call. The tests rely on separate queries with the same class and
  // conditions reading and writing one shared cache entry.
  KMQuery::Pointer query(std::uint8_t policy) const {
    auto q = KMQuery::queryWithClassName(className_);
    q->setCachePolicy(policy);
    return q;
  }
  // Points the client at a port where nothing listens, as a stopped server would look.
  void stopServer() { KMInternalUtils::setKumoServer("http://127.0.0.1:1"); }
  void addObject() { ASSERT_EQ(request("POST", "/1/classes/" + className_, R"({"n":9})").status, 201); }

  std::string className_;
};

TEST_F(KMQueryCacheTest, PoliciesReadAndWriteTheKeyValueCache) {
  platform::Error error;
  EXPECT_EQ(query(kKMCachePolicyIgnoreCache)->findObjects(&error).size(), 3u);
  // A find under IgnoreCache stores nothing, so nothing is cached yet.
  EXPECT_FALSE(query(kKMCachePolicyIgnoreCache)->hasCachedResult());

  platform::Error miss;
  EXPECT_TRUE(query(kKMCachePolicyCacheOnly)->findObjects(&miss).empty());
  // Code 120 marks a cache miss; a cache-only find of an empty cache returns no objects.
  EXPECT_EQ(miss.code(), 120);
  EXPECT_EQ(miss.localizedDescription(), "Cache miss.");

  EXPECT_EQ(query(kKMCachePolicyNetworkOnly)->findObjects(&error).size(), 3u);
  // The network-only find stored its result; a different query object over the same class now sees
  // it.
  EXPECT_TRUE(query(kKMCachePolicyIgnoreCache)->hasCachedResult());
  addObject();
  // The cache answers with what it stored; the network sees the new object.
  const auto cached = query(kKMCachePolicyCacheOnly)->findObjects(&error);
  ASSERT_EQ(cached.size(), 3u) << error.description();
  EXPECT_TRUE(cached[0].object<KMObject>()->objectId());
  // CacheElseNetwork is answered by the stored three, while NetworkElseCache goes to the server
  // and sees the fourth object.
  EXPECT_EQ(query(kKMCachePolicyCacheElseNetwork)->findObjects().size(), 3u);
  EXPECT_EQ(query(kKMCachePolicyNetworkElseCache)->findObjects().size(), 4u);

  // A count has its own entry.
  EXPECT_EQ(query(kKMCachePolicyCacheOnly)->countObjects(), -1);
  // The first cache-only count misses and returns -1. The network-only count of 4 then fills the
  // count entry, which the next cache-only count returns.
  EXPECT_EQ(query(kKMCachePolicyNetworkOnly)->countObjects(), 4);
  EXPECT_EQ(query(kKMCachePolicyCacheOnly)->countObjects(), 4);

  // A maximum age shorter than the entry's age misses.
  auto fresh = query(kKMCachePolicyCacheOnly);
  // A maximum age of 0 makes any stored entry too old, even the one written a moment ago.
  fresh->setMaxCacheAge(0);
  platform::Error stale;
  EXPECT_TRUE(fresh->findObjects(&stale).empty());
  EXPECT_EQ(stale.localizedDescription(), "Cache miss.");

  // Clearing drops this query's entry, and the next network-only find writes it again.
  // clearAllCachedResults then empties the whole cache.
  query(kKMCachePolicyIgnoreCache)->clearCachedResult();
  EXPECT_FALSE(query(kKMCachePolicyIgnoreCache)->hasCachedResult());
  EXPECT_EQ(query(kKMCachePolicyNetworkOnly)->findObjects().size(), 4u);
  KMQuery::clearAllCachedResults();
  EXPECT_FALSE(query(kKMCachePolicyIgnoreCache)->hasCachedResult());
}

TEST_F(KMQueryCacheTest, TheCacheAnswersWhileTheServerIsDown) {
  EXPECT_EQ(query(kKMCachePolicyNetworkOnly)->findObjects().size(), 3u);
  addObject();
  // From here no request reaches a server.
  stopServer();
  platform::Error error;
  EXPECT_EQ(query(kKMCachePolicyCacheElseNetwork)->findObjects(&error).size(), 3u) << error.description();
  // NetworkElseCache falls back to the stored three when the network fails, rather than returning
  // an error.
  EXPECT_EQ(query(kKMCachePolicyNetworkElseCache)->findObjects(&error).size(), 3u) << error.description();
  // The extra condition gives this query its own cache entry, which was never filled. So it misses
  // the cache, fails on the network, and sets a nonzero code.
  auto other = query(kKMCachePolicyCacheElseNetwork)->whereKeyEqualTo("n", 1);
  platform::Error down;
  EXPECT_TRUE(other->findObjects(&down).empty());
  EXPECT_NE(down.code(), 0);
}

TEST_F(KMQueryCacheTest, CacheThenNetworkCallsBackTwiceAndItsNetworkHalfCanBeCancelled) {
  EXPECT_EQ(query(kKMCachePolicyNetworkOnly)->findObjects().size(), 3u);
  addObject();

  std::vector<std::size_t> answers;
  const auto q = query(kKMCachePolicyCacheThenNetwork);
  q->findObjectsInBackgroundWithBlock([&](const Value& result, const std::shared_ptr<platform::Error>&) {
    answers.push_back(result.array() ? result.array()->size() : 0);
  });
  ASSERT_TRUE(
      platform::MainRunLoop::pumpUntil([&] { return answers.size() == 2; }, std::chrono::seconds(10)));
  // The first answer is the cache's 3, from before the fourth object was added; the second is the
  // network's 4.
  EXPECT_EQ(answers, (std::vector<std::size_t>{3, 4}));
  // A query still running refuses to start again, so the test waits for the network half to
  // finish.
  ASSERT_TRUE(platform::MainRunLoop::pumpUntil([&] { return !q->isRunning(); }, std::chrono::seconds(5)));

  // The synchronous and task forms refuse the policy.
  EXPECT_THROW(q->findObjects(), platform::Exception);

  // The network half reads as running and stops at cancel: no second answer.
  failNext("/1/classes/" + className_, 500, R"({"code":1,"error":"busy"})", 2);
  runner()->setInitialRetryDelay(0.3);
  answers.clear();
  q->findObjectsInBackgroundWithBlock([&](const Value& result, const std::shared_ptr<platform::Error>&) {
    answers.push_back(result.array() ? result.array()->size() : 0);
  });
  ASSERT_TRUE(
      platform::MainRunLoop::pumpUntil([&] { return answers.size() == 1; }, std::chrono::seconds(10)));
  // Only the cached answer has come, and the network half still counts as running.
  EXPECT_TRUE(q->isRunning());
  q->cancel();
  EXPECT_FALSE(
      platform::MainRunLoop::pumpUntil([&] { return answers.size() == 2; }, std::chrono::seconds(1)));
  // The single answer is the 4 cached by the previous run's network half; a timeout in the 1 s
  // pump above means cancel stopped the second one.
  EXPECT_EQ(answers, (std::vector<std::size_t>{4}));
}

}  // namespace
