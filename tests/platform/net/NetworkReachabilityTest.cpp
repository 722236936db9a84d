/*
 * Checks the reachability registry that tests control. Hosts start reachable, tests set flags by
 * host name, and a watcher scheduled on a dispatch queue hears every change for its own host only.
 * The registry is global, so the test resets it at start and end.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/net/NetworkReachability.h"

namespace platform {
namespace {

TEST(NetworkReachabilityTest, HostsAreReachableUntilATestSaysOtherwiseAndWatchersHearEveryChange) {
  NetworkReachability::resetAll();
  // An empty host name yields no object.
  EXPECT_EQ(NetworkReachability::createWithName(""), nullptr);
  const auto watched = NetworkReachability::createWithName("api.example.test");
  const auto other = NetworkReachability::createWithName("other.example.test");
  EXPECT_EQ(watched->flags(), NetworkReachability::kReachable);

  std::mutex mutex;
  std::vector<NetworkReachability::Flags> heard;
  DispatchSemaphore semaphore;
  ASSERT_TRUE(watched->setCallback([&](NetworkReachability::Flags flags) {
    {
      std::lock_guard lock(mutex);
      heard.push_back(flags);
    }
    semaphore.signal();
  }));
  ASSERT_TRUE(watched->scheduleWithQueue(DispatchQueue::create("reachability.test")));
  ASSERT_TRUE(
      other->setCallback([](NetworkReachability::Flags) { ADD_FAILURE() << "another host was told"; }));
  ASSERT_TRUE(other->scheduleWithQueue(DispatchQueue::create("reachability.other")));

  const auto cellular = NetworkReachability::kReachable | NetworkReachability::kIsWWAN;
  NetworkReachability::setFlags("api.example.test", 0);
  NetworkReachability::setFlags("api.example.test", cellular);
  // Setting the same flags twice still notifies, so three callbacks are expected, not two.
  NetworkReachability::setFlags("api.example.test", cellular);
  // Callbacks run on the dispatch queue, so the test waits once per expected call, up to five
  // seconds each, before reading the list.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(semaphore.wait(std::chrono::seconds(5)));
  EXPECT_EQ(watched->flags(), cellular);
  // The lock guards the list because the callbacks append to it from another thread.
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard, (std::vector<NetworkReachability::Flags>{0, cellular, cellular}));
  NetworkReachability::resetAll();
}

}  // namespace
}  // namespace platform
