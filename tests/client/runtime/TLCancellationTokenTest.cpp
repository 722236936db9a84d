#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/runtime/TLCancellationToken.h"
#include "client/runtime/TLCancellationTokenRegistration.h"
#include "client/runtime/TLCancellationTokenSource.h"
#include "platform/foundation/Exception.h"

using namespace std::chrono_literals;

namespace {

void expectRaises(const std::function<void()>& call, const char* name, const char* reason) {
  try {
    call();
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.name(), name);
    EXPECT_EQ(e.reason(), reason);
  }
}

bool becomesTrue(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(TLCancellationTokenTest, CancelNotifiesObserversOnceInOrder) {
  TLCancellationTokenSource source;
  std::vector<int> calls;
  source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(1); });
  source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(2); });
  EXPECT_FALSE(source.isCancellationRequested());
  source.cancel();
  source.cancel();
  EXPECT_TRUE(source.isCancellationRequested());
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));

  // An observer registered after cancellation is not called.
  source.token()->registerCancellationObserverWithBlock([&] { calls.push_back(3); });
  EXPECT_EQ(calls.size(), 2u);
}

TEST(TLCancellationTokenTest, DisposedRegistrationIsNotNotified) {
  TLCancellationTokenSource source;
  int calls = 0;
  auto registration = source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
  registration->dispose();
  registration->dispose();
  source.cancel();
  EXPECT_EQ(calls, 0);
}

TEST(TLCancellationTokenTest, CancelAfterDelayZeroCancelsAtOnce) {
  TLCancellationTokenSource source;
  source.cancelAfterDelay(0);
  EXPECT_TRUE(source.isCancellationRequested());
}

TEST(TLCancellationTokenTest, CancelAfterDelayCancelsLater) {
  TLCancellationTokenSource source;
  std::atomic<bool> notified = false;
  source.token()->registerCancellationObserverWithBlock([&] { notified = true; });
  source.cancelAfterDelay(20);
  EXPECT_FALSE(source.isCancellationRequested());
  EXPECT_TRUE(becomesTrue([&] { return notified.load(); }, 2s));
  EXPECT_TRUE(source.isCancellationRequested());
}

TEST(TLCancellationTokenTest, LaterDelaysWithdrawEarlierOnes) {
  TLCancellationTokenSource withdrawn;
  withdrawn.cancelAfterDelay(20);
  withdrawn.cancelAfterDelay(-1);
  TLCancellationTokenSource replaced;
  replaced.cancelAfterDelay(20);
  replaced.cancelAfterDelay(60'000);
  std::this_thread::sleep_for(80ms);
  EXPECT_FALSE(withdrawn.isCancellationRequested());
  EXPECT_FALSE(replaced.isCancellationRequested());
}

TEST(TLCancellationTokenTest, DelayBelowMinusOneRaises) {
  TLCancellationTokenSource source;
  expectRaises([&] { source.cancelAfterDelay(-2); }, platform::Exception::kInvalidArgument,
               "Delay must be >= -1");
  EXPECT_FALSE(source.isCancellationRequested());
}

TEST(TLCancellationTokenTest, DisposedTokenRaisesAndNeverNotifies) {
  TLCancellationTokenSource source;
  int calls = 0;
  source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
  auto registration = source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
  source.dispose();
  source.dispose();
  const std::function<void()> operations[] = {
      [&] { source.isCancellationRequested(); },
      [&] { source.cancel(); },
      [&] { source.cancelAfterDelay(10); },
      [&] { source.token()->unregisterRegistration(registration); },
  };
  for (const auto& operation : operations) {
    expectRaises(operation, platform::Exception::kInternalInconsistency, "Object already disposed");
  }
  registration->notifyDelegate();
  EXPECT_EQ(calls, 0);
}

TEST(TLCancellationTokenTest, DisposedTokenLetsAPendingDelayedCancellationGo) {
  TLCancellationTokenSource source;
  std::atomic<int> calls = 0;
  source.token()->registerCancellationObserverWithBlock([&] { ++calls; });
  source.cancelAfterDelay(10);
  source.dispose();
  // Firing on a disposed token must neither raise on the pool thread nor notify.
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(calls.load(), 0);
}
