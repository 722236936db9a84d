/*
 * Tests how `KMReachability` maps platform flags to its states and how it notifies listeners. The
 * tests drive the controllable `platform::NetworkReachability` (R) through `setFlags` and
 * `resetAll`. `Listener` records each state it is told about and signals a semaphore, so a test
 * can block until a given number of callbacks has arrived.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "client/network/KMReachability.h"
#include "platform/dispatch/DispatchSemaphore.h"

namespace {

using R = platform::NetworkReachability;

// Callbacks can come on another thread, so states are appended under the mutex. The semaphore is
// signalled once per callback.
class Listener : public KMReachabilityListener {
 public:
  void reachabilityDidChangeReachabilityState(KMReachability&, KMReachabilityState state) override {
    {
      std::lock_guard lock(mutex_);
      states_.push_back(state);
    }
    heard_.signal();
  }
  std::vector<KMReachabilityState> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  // Waits for `count` separate callbacks, allowing up to 5 s for each, and fails the test on a
  // timeout.
  void waitFor(int count) {
    for (int i = 0; i < count; ++i) ASSERT_TRUE(heard_.wait(std::chrono::seconds(5)));
  }

 private:
  std::mutex mutex_;
  std::vector<KMReachabilityState> states_;
  platform::DispatchSemaphore heard_;
};

// Cell wins when kIsWWAN is set with kReachable. A required connection counts as WiFi only if it
// starts on demand or on traffic without intervention. Anything lacking kReachable, including 0,
// is not reachable.
TEST(KMReachabilityTest, FlagsMapToStates) {
  const std::pair<KMReachability::Flags, KMReachabilityState> cases[] = {
      {R::kReachable | R::kIsWWAN, KMReachabilityStateReachableViaCell},
      {R::kReachable, KMReachabilityStateReachableViaWiFi},
      {R::kReachable | R::kConnectionRequired | R::kConnectionOnDemand, KMReachabilityStateReachableViaWiFi},
      {R::kReachable | R::kConnectionRequired | R::kConnectionOnTraffic, KMReachabilityStateReachableViaWiFi},
      {R::kReachable | R::kConnectionRequired | R::kConnectionOnDemand | R::kInterventionRequired,
       KMReachabilityStateNotReachable},
      {R::kReachable | R::kConnectionRequired, KMReachabilityStateNotReachable},
      {R::kIsWWAN | R::kConnectionOnDemand, KMReachabilityStateNotReachable},
      {0, KMReachabilityStateNotReachable},
  };
  for (const auto& [flags, state] : cases)
    EXPECT_EQ(KMReachability::_reachabilityStateForFlags(flags), state) << flags;
}

TEST(KMReachabilityTest, ListenersHearEveryChangeAndAreHeldWeakly) {
  // Clears flags left by other tests. After the reset, the host is reported as reachable via WiFi.
  R::resetAll();
  const auto reachability = KMReachability::reachabilityWithURL("https://backend.example.test:8443/2");
  EXPECT_EQ(reachability->currentState(), KMReachabilityStateReachableViaWiFi);

  const auto kept = std::make_shared<Listener>();
  auto released = std::make_shared<Listener>();
  const auto removed = std::make_shared<Listener>();
  reachability->addListener(kept);
  reachability->addListener(released);
  reachability->addListener(removed);
  // "removed" must hear nothing, and "released" is dropped while still registered. The test then
  // relies on the reachability object not keeping it alive or calling it.
  reachability->removeListener(removed);
  released.reset();

  R::setFlags("backend.example.test", 0);
  kept->waitFor(1);
  // The same flags are set twice, and `kept` expects two cell notifications, so an unchanged state
  // is still reported each time.
  R::setFlags("backend.example.test", R::kReachable | R::kIsWWAN);
  R::setFlags("backend.example.test", R::kReachable | R::kIsWWAN);
  kept->waitFor(2);
  EXPECT_EQ(kept->states(), (std::vector<KMReachabilityState>{KMReachabilityStateNotReachable,
                                                              KMReachabilityStateReachableViaCell,
                                                              KMReachabilityStateReachableViaCell}));
  EXPECT_TRUE(removed->states().empty());
  EXPECT_EQ(reachability->currentState(), KMReachabilityStateReachableViaCell);

  // An unparsable string is reported as reachable via WiFi, while a URL with an empty host is
  // reported as not reachable.
  EXPECT_EQ(KMReachability::reachabilityWithURL("not a url")->currentState(),
            KMReachabilityStateReachableViaWiFi);
  EXPECT_EQ(KMReachability::reachabilityWithURL("https:///path")->currentState(),
            KMReachabilityStateNotReachable);
  R::resetAll();
}

}  // namespace
