/*
 * Tests KMNetworkActivityIndicatorManager using a main thread driven by hand. Immediate work runs
 * inline. Delayed work waits in a time-ordered queue until advance moves the clock past its due
 * time. The tests show the indicator turning on as soon as a request starts, staying on while any
 * request is in flight, and turning off between 160 ms and 170 ms after the count drops to zero.
 * The count wraps when a reply arrives before its request.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include "client/network/KMNetworkActivityIndicatorManager.h"
#include "client/network/KMURLSessionCommandRunner.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"

namespace {

using namespace std::chrono_literals;

// The main thread by hand: work posted to it runs at once, delayed work when the test moves time on.
class ManualMainThread {
 public:
  KMNetworkActivityIndicatorManager::MainThread mainThread() {
    // The first function is the immediate path and runs work at once. The second queues work at
    // the current time plus its delay.
    return {[](std::function<void()> work) { work(); },
            [this](std::chrono::nanoseconds delay, std::function<void()> work) {
              pending_.emplace(now_ + delay, std::move(work));
            }};
  }
  void advance(std::chrono::nanoseconds by) {
    now_ += by;
    // The loop checks the front each time round, so work queued by a running callback also runs if
    // it is already due.
    while (!pending_.empty() && pending_.begin()->first <= now_) {
      auto work = std::move(pending_.begin()->second);
      // The entry is erased before its work runs, so the work can queue more entries without
      // disturbing this loop.
      pending_.erase(pending_.begin());
      work();
    }
  }

 private:
  std::chrono::nanoseconds now_{0};
  // A multimap keeps work due at the same moment in the order it was queued.
  std::multimap<std::chrono::nanoseconds, std::function<void()>> pending_;
};

class KMNetworkActivityIndicatorManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object is shared across tests, so the indicator is hidden first.
    indicator()->setNetworkActivityIndicatorVisible(false);
    manager_ = KMNetworkActivityIndicatorManager::managerWithMainThread(main_.mainThread());
    manager_->setEnabled(true);
  }
  static std::shared_ptr<platform::Application> indicator() {
    return platform::Application::sharedApplication();
  }
  static void post(const char* name) {
    platform::NotificationCenter::defaultCenter().postNotificationName(name);
  }

  ManualMainThread main_;
  std::shared_ptr<KMNetworkActivityIndicatorManager> manager_;
};

TEST_F(KMNetworkActivityIndicatorManagerTest, ShownAcrossOverlappingRequestsAndHiddenAfterTheLast) {
  post(KMNetworkWillSendURLRequestNotification);
  EXPECT_TRUE(indicator()->isNetworkActivityIndicatorVisible());
  // Two requests are started and one answered, which leaves one in flight, so the indicator must
  // stay on even after a second.
  post(KMNetworkWillSendURLRequestNotification);
  post(KMNetworkDidReceiveURLResponseNotification);
  main_.advance(1s);
  EXPECT_TRUE(indicator()->isNetworkActivityIndicatorVisible());
  post(KMNetworkDidReceiveURLResponseNotification);
  EXPECT_EQ(manager_->networkActivityCount(), 0u);
  // At 160 ms after the count reached zero the hide has not fired yet; by 170 ms it has.
  main_.advance(160ms);
  EXPECT_TRUE(indicator()->isNetworkActivityIndicatorVisible());
  main_.advance(10ms);
  EXPECT_FALSE(indicator()->isNetworkActivityIndicatorVisible());
}

TEST_F(KMNetworkActivityIndicatorManagerTest, ARequestSoonAfterTheLastKeepsItOnWithoutFlicker) {
  manager_->incrementActivityCount();
  manager_->decrementActivityCount();
  main_.advance(100ms);
  // The second request starts at 100 ms, before the hide scheduled by the first request is due.
  manager_->incrementActivityCount();
  main_.advance(1s);  // the first hide fires, finds a request in flight, and leaves the indicator on
  EXPECT_TRUE(indicator()->isNetworkActivityIndicatorVisible());
  manager_->decrementActivityCount();
  main_.advance(170ms);
  EXPECT_FALSE(indicator()->isNetworkActivityIndicatorVisible());
}

TEST_F(KMNetworkActivityIndicatorManagerTest, ReplyBeforeItsRequestWrapsAndComesBack) {
  // A decrement at zero wraps to the largest count; the matching increment brings it back to zero.
  manager_->decrementActivityCount();
  EXPECT_EQ(manager_->networkActivityCount(), UINT64_MAX);
  manager_->incrementActivityCount();
  EXPECT_EQ(manager_->networkActivityCount(), 0u);
  main_.advance(170ms);
  EXPECT_FALSE(indicator()->isNetworkActivityIndicatorVisible());
}

TEST_F(KMNetworkActivityIndicatorManagerTest, DisabledItCountsButNeverTouchesTheIndicator) {
  // When disabled, the manager still counts requests but does not show the indicator.
  manager_->setEnabled(false);
  manager_->incrementActivityCount();
  EXPECT_EQ(manager_->networkActivityCount(), 1u);
  EXPECT_FALSE(indicator()->isNetworkActivityIndicatorVisible());
}

}  // namespace
