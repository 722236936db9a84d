/*
 * Tests MainRunLoop: pump runs main-queue work on the main thread and reports whether any ran, and
 * work queued during a pump waits for the next one. It also checks that sync from another thread
 * is served by pumping, that run ends on stop even when stop came first, and that pumpUntil gives
 * up at its timeout.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/ThreadInfo.h"
#include "platform/foundation/Exception.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(MainRunLoopTest, PumpRunsMainQueueWorkOnTheMainThread) {
  ASSERT_TRUE(isMainThread());
  // Nothing is queued, so the pump waits its 10ms and returns false.
  EXPECT_FALSE(MainRunLoop::pump(10ms));

  std::atomic<bool> ranOnMain{false};
  // The main-queue work is posted from a global worker, so pump has to pick up work that arrives
  // from another thread while it waits.
  DispatchQueue::global()->async([&] { DispatchQueue::main()->async([&] { ranOnMain = isMainThread(); }); });
  EXPECT_TRUE(MainRunLoop::pump(5s));
  EXPECT_TRUE(ranOnMain);
}

TEST(MainRunLoopTest, PumpLeavesWorkQueuedDuringItForTheNextPump) {
  int runs = 0;
  // Each run posts itself again until runs reaches 3, and each pump must run exactly one; 0ms then
  // returns false at once on the empty queue.
  std::function<void()> requeue = [&] {
    if (++runs < 3) DispatchQueue::main()->async(requeue);
  };
  DispatchQueue::main()->async(requeue);
  for (int pumped = 1; pumped <= 3; ++pumped) {
    EXPECT_TRUE(MainRunLoop::pump(1s));
    EXPECT_EQ(runs, pumped);
  }
  EXPECT_FALSE(MainRunLoop::pump(0ms));
}

TEST(MainRunLoopTest, SyncFromAnotherThreadRunsOnTheMainThread) {
  std::atomic<bool> done{false};
  bool ranOnMain = false;
  std::string reraised;
  std::thread caller([&] {
    DispatchQueue::main()->sync([&] { ranOnMain = isMainThread(); });
    try {
      DispatchQueue::main()->sync([] { throw Exception(Exception::kRange, "out of range"); });
    } catch (const Exception& e) {
      reraised = e.reason();
    }
    done = true;
  });
  // The caller's syncs onto the main queue can only finish while this thread pumps, so the loop
  // runs until the caller sets done.
  EXPECT_TRUE(MainRunLoop::pumpUntil([&] { return done.load(); }, 5s));
  caller.join();
  EXPECT_TRUE(ranOnMain);
  EXPECT_EQ(reraised, "out of range");
}

TEST(MainRunLoopTest, RunReturnsAfterStop) {
  int ran = 0;
  DispatchQueue::main()->async([&] { ++ran; });
  // The stop comes from a global worker 20ms later, after run has already processed the queued
  // item.
  DispatchQueue::global()->after(20ms, [] { MainRunLoop::stop(); });
  MainRunLoop::run();
  EXPECT_EQ(ran, 1);
}

TEST(MainRunLoopTest, StopBeforeRunIsKept) {
  // Should the stop be lost, the watchdog ends the run instead of leaving the test hanging.
  std::atomic<bool> returned{false}, watchdogStopped{false};
  // Polls up to 100 times at 50ms, about 5s, and stops the loop itself only if run never returned.
  std::thread watchdog([&] {
    DispatchSemaphore never;
    for (int i = 0; i < 100 && !returned; ++i) (void)never.wait(50ms);
    if (returned) return;
    watchdogStopped = true;
    MainRunLoop::stop();
  });
  // This stop comes before run and must be kept, so run returns without waiting.
  MainRunLoop::stop();
  MainRunLoop::run();
  returned = true;
  watchdog.join();
  EXPECT_FALSE(watchdogStopped);
  // The stop ended one run only: the next run goes on until stopped again.
  int ran = 0;
  DispatchQueue::main()->async([&] {
    ++ran;
    MainRunLoop::stop();
  });
  MainRunLoop::run();
  EXPECT_EQ(ran, 1);
}

TEST(MainRunLoopTest, PumpUntilGivesUpAtTheTimeout) {
  const auto start = std::chrono::steady_clock::now();
  // The predicate is never true, so the call must return false no earlier than its 30ms timeout.
  EXPECT_FALSE(MainRunLoop::pumpUntil([] { return false; }, 30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
}  // namespace platform
