/*
 * Exercises the dispatch library's counting semaphore, its group of entered work, and its
 * repeating timer. The group and timer tests install a ManualClock through ScopedClock, so delayed
 * blocks and timer ticks happen only when the test advances that clock. Before checking a counter,
 * each test drains the target queue with an empty sync or barrierSync, so work on other threads
 * has finished first. The death test checks that a leave without a matching enter ends the
 * process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/ManualClock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(DispatchSemaphoreTest, CountsSignalsAndTimesOut) {
  // The count starts at 1, so the zero-timeout wait takes it and the 10ms wait finds nothing and
  // returns false.
  DispatchSemaphore semaphore(1);
  EXPECT_TRUE(semaphore.wait(0ns));
  EXPECT_FALSE(semaphore.wait(10ms));
  semaphore.signal();
  semaphore.signal();
  // Two signals raise the count to 2 and this wait takes one, so the wait with the largest timeout
  // returns true at once.
  semaphore.wait();
  EXPECT_TRUE(semaphore.wait(std::chrono::nanoseconds::max()));
  // The count is zero here, so the wait below succeeds only once the block on the global queue
  // signals.
  DispatchQueue::global()->async([&] { semaphore.signal(); });
  EXPECT_TRUE(semaphore.wait(5s));
}

TEST(DispatchGroupTest, WaitsAndNotifiesWhenAllWorkHasLeft) {
  const auto clock = ManualClock::create();
  ScopedClock installed(clock);
  DispatchGroup group;
  const auto queue = DispatchQueue::create("test.group");
  std::atomic<int> finished{0};
  std::atomic<int> finishedAtNotify{-1};
  // The three blocks run at 5, 10 and 15 ms of clock time.
  for (int i = 0; i < 3; ++i) {
    group.enter();
    DispatchQueue::global()->after(std::chrono::milliseconds(5 * (i + 1)), [&] {
      ++finished;
      group.leave();
    });
  }
  group.notify(queue, [&] { finishedAtNotify = finished.load(); });
  clock->advance(10ms);
  // At 10ms only two blocks have left the group, so a zero-timeout wait fails; the next 5ms
  // releases the third.
  EXPECT_FALSE(group.wait(0ns));
  clock->advance(5ms);
  EXPECT_TRUE(group.wait(5s));
  // The empty sync runs after the notify block queued ahead of it, so finishedAtNotify is set
  // before the check.
  queue->sync([] {});
  EXPECT_EQ(finishedAtNotify, 3);

  // An empty group notifies at once.
  std::atomic<bool> notifiedAtOnce{false};
  group.notify(queue, [&] { notifiedAtOnce = true; });
  queue->sync([] {});
  EXPECT_TRUE(notifiedAtOnce);
}

TEST(DispatchGroupDeathTest, LeaveWithoutEnterStopsTheProgram) {
  // The "threadsafe" style re-runs the test binary for the death statement, which matters once the
  // global queue has worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DispatchGroup group;
  EXPECT_DEATH(group.leave(), "DispatchGroup::leave without a matching enter");
}

TEST(DispatchTimerTest, TicksOnItsQueueUntilCancelled) {
  const auto clock = ManualClock::create();
  ScopedClock installed(clock);
  const auto queue = DispatchQueue::create("test.timer");
  int ticks = 0;
  bool onQueue = true;
  const auto timer = DispatchTimer::create(queue, 5ms, [&] {
    onQueue = onQueue && DispatchQueue::current() == queue.get();
    ++ticks;
  });
  // A new timer has not been resumed, so 20ms pass with no tick.
  clock->advance(20ms);
  queue->sync([&] { EXPECT_EQ(ticks, 0) << "a timer ticks only once resumed"; });

  timer->resume();
  // 4ms is short of the 5ms interval; each further 5ms (at 9, 14 and 19 ms) adds exactly one tick.
  clock->advance(4ms);
  queue->sync([&] { EXPECT_EQ(ticks, 0); });
  for (int expected = 1; expected <= 3; ++expected) {
    clock->advance(5ms);
    queue->sync([&] { EXPECT_EQ(ticks, expected); });
  }
  timer->cancel();
  // After cancel, 30ms more adds no tick.
  clock->advance(30ms);
  queue->sync([&] { EXPECT_EQ(ticks, 3); });
  EXPECT_TRUE(onQueue);
}

TEST(DispatchTimerTest, HandlerNeverOverlapsItselfOnAConcurrentQueue) {
  const auto clock = ManualClock::create();
  ScopedClock installed(clock);
  // Ticks on a concurrent queue could run side by side unless the timer itself holds them back.
  const auto queue = DispatchQueue::create("test.timer.concurrent", DispatchQueue::Kind::Concurrent);
  DispatchSemaphore entered, release;
  std::atomic<int> runs{0};
  const auto timer = DispatchTimer::create(queue, 1ms, [&] {
    entered.signal();
    // The first run blocks until release is signalled, so the handler is still busy while later
    // ticks come due.
    if (++runs == 1) release.wait();
  });
  timer->resume();
  clock->advance(1ms);
  ASSERT_TRUE(entered.wait(5s));
  // Ticks while the first run is still going are dropped, not run beside it.
  clock->advance(8ms);
  EXPECT_FALSE(entered.wait(100ms)) << "a second run started while the first was going";
  release.signal();
  // barrierSync returns only after the work already on the concurrent queue is done, so runs is
  // settled.
  queue->barrierSync([] {});
  EXPECT_EQ(runs, 1);

  // Once the first run has ended, the next tick runs the handler again, and it does not block this
  // time.
  clock->advance(1ms);
  ASSERT_TRUE(entered.wait(5s));
  timer->cancel();
  queue->barrierSync([] {});
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace platform
