/*
 * Tests the replaceable process clock. It covers installing a ManualClock with ScopedClock or
 * Clock::install, saturating deadlines, and ManualClock running scheduled work in deadline order
 * as advance moves time forward. It also checks DispatchQueue::after timed by the installed clock,
 * plus one real-time test of the system clock's scheduler thread.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/ManualClock.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ClockTest, InstalledClockServesEveryoneUntilTheScopeEnds) {
  const auto system = Clock::current();
  EXPECT_EQ(system, Clock::system());
  const auto manual = ManualClock::create();
  {
    ScopedClock installed(manual);
    EXPECT_EQ(Clock::current(), manual);
    const auto start = Clock::now();
    manual->advance(90min);
    EXPECT_EQ(Clock::now() - start, 90min);
    // install returns the clock it replaces; installing nullptr falls back to the system clock.
    EXPECT_EQ(Clock::install(nullptr), manual);
    EXPECT_EQ(Clock::current(), system) << "an empty clock puts the system clock back";
    // Puts the manual clock back, so the scope ends with the clock it installed still current.
    Clock::install(manual);
  }
  EXPECT_EQ(Clock::current(), system);
  const auto before = Clock::now();
  EXPECT_LE(before, Clock::now());
}

TEST(ClockTest, DeadlinesSaturateAtTheEndOfTime) {
  const auto clock = ManualClock::create();
  // deadlineAfter saturates at the maximum time_point instead of overflowing, and a negative
  // duration clamps to the current time.
  EXPECT_EQ(clock->deadlineAfter(Clock::duration::max()), Clock::time_point::max());
  EXPECT_EQ(clock->deadlineAfter(-5s), clock->currentTime());
  EXPECT_EQ(clock->deadlineAfter(5s) - clock->currentTime(), 5s);
}

TEST(ManualClockTest, RunsScheduledWorkInDeadlineOrderAsTimeReachesIt) {
  const auto clock = ManualClock::create();
  const auto start = clock->currentTime();
  std::vector<std::string> ran;
  // Each recorded entry is the name plus the milliseconds elapsed since start, for example "a@10".
  const auto record = [&](std::string name) {
    return [&, name] { ran.push_back(name + "@" + std::to_string((clock->currentTime() - start) / 1ms)); };
  };
  clock->schedule(start + 30ms, record("c"));
  clock->schedule(start + 10ms, record("a"));
  clock->schedule(start + 10ms, record("b"));  // due together: the order of scheduling
  // Work scheduled from scheduled work runs in the same advance when it falls inside the window.
  clock->schedule(start + 20ms, [&] {
    record("d")();
    // Due at 20+5 = 25ms, which falls inside the 30ms advance, so e runs before c in the same
    // call.
    clock->schedule(clock->deadlineAfter(5ms), record("e"));
  });
  clock->schedule(start + 1h, record("late"));

  // 9ms reaches no deadline, since the earliest is at 10ms.
  EXPECT_EQ(clock->advance(9ms), 0u);
  EXPECT_TRUE(ran.empty());
  // Time goes from 9 to 30ms: a, b, d, e and c run, including e, which was added during this
  // advance; the 1h item stays pending.
  EXPECT_EQ(clock->advance(21ms), 5u);
  EXPECT_EQ(ran, (std::vector<std::string>{"a@10", "b@10", "d@20", "e@25", "c@30"}));
  EXPECT_EQ(clock->currentTime() - start, 30ms);
  EXPECT_EQ(clock->pendingCount(), 1u);
  // A target earlier than now runs nothing and leaves the time at 30ms.
  EXPECT_EQ(clock->advanceTo(start), 0u) << "time does not go back";
  EXPECT_EQ(clock->currentTime() - start, 30ms);
  EXPECT_EQ(clock->advanceTo(start + 1h), 1u);
  // One hour is 3600000ms.
  EXPECT_EQ(ran.back(), "late@3600000");
}

// Each sync after an advance flushes the serial queue, so the check sees all work that after has
// posted by then.
TEST(ManualClockTest, AfterRunsOnItsQueueOnceTheClockReachesTheDelay) {
  const auto clock = ManualClock::create();
  ScopedClock installed(clock);
  const auto queue = DispatchQueue::create("test.after");
  std::vector<char> fired;
  auto owned = std::make_unique<char>('b');  // work may own what it captures
  // The move-only capture shows that after accepts work that owns what it holds.
  queue->after(60ms, [&, owned = std::move(owned)] { fired.push_back(*owned); });
  queue->after(30ms, [&] { fired.push_back('a'); });
  queue->after(0ms, [&] { fired.push_back('0'); });
  queue->sync([&] { EXPECT_EQ(fired, std::vector<char>{'0'}); });

  // 29ms is still short of the 30ms delay.
  clock->advance(29ms);
  queue->sync([&] { EXPECT_EQ(fired, std::vector<char>{'0'}); });
  clock->advance(1ms);
  queue->sync([&] { EXPECT_EQ(fired, (std::vector<char>{'0', 'a'})); });
  clock->advance(1h);
  queue->sync([&] { EXPECT_EQ(fired, (std::vector<char>{'0', 'a', 'b'})); });
}

TEST(SystemClockTest, RunsScheduledWorkInDeadlineOrderOnceTheDeadlineHasPassed) {
  // The one test on real time: the scheduler thread behind the system clock.
  const auto clock = Clock::system();
  const auto queue = DispatchQueue::create("test.after.system");
  const auto start = clock->currentTime();
  std::vector<std::pair<char, Clock::time_point>> fired;
  DispatchSemaphore done;
  const auto record = [&](char name) {
    return [&, name] {
      // The time is taken when the scheduler fires; fired is then changed only on the serial
      // queue, which the final sync also uses.
      queue->async([&, name, at = clock->currentTime()] {
        fired.emplace_back(name, at);
        done.signal();
      });
    };
  };
  // The scheduler thread is held in a first item until both are in, however late this thread runs.
  DispatchSemaphore scheduled;
  // This first item blocks the scheduler thread until both later items are scheduled, so their
  // order comes from deadlines and not from which was added first.
  clock->schedule(start, [&] { scheduled.wait(); });
  clock->schedule(start + 20ms, record('b'));
  clock->schedule(start + 10ms, record('a'));
  scheduled.signal();
  // One wait per recorded item, each capped at 5s so a stuck scheduler fails the test instead of
  // hanging it.
  ASSERT_TRUE(done.wait(5s));
  ASSERT_TRUE(done.wait(5s));
  queue->sync([&] {
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].first, 'a');
    // Only lower bounds are checked, since real time can fire late but never early.
    EXPECT_GE(fired[0].second - start, 10ms);
    EXPECT_EQ(fired[1].first, 'b');
    EXPECT_GE(fired[1].second - start, 20ms);
  });
}

}  // namespace
}  // namespace platform
