#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchTimer.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(DispatchSemaphoreTest, CountsSignalsAndTimesOut) {
  DispatchSemaphore semaphore(1);
  EXPECT_TRUE(semaphore.wait(0ns));
  EXPECT_FALSE(semaphore.wait(10ms));
  semaphore.signal();
  semaphore.signal();
  semaphore.wait();
  EXPECT_TRUE(semaphore.wait(std::chrono::nanoseconds::max()));
  DispatchQueue::global()->after(10ms, [&] { semaphore.signal(); });
  EXPECT_TRUE(semaphore.wait(5s));
}

TEST(DispatchGroupTest, WaitsAndNotifiesWhenAllWorkHasLeft) {
  DispatchGroup group;
  const auto queue = DispatchQueue::create("test.group");
  std::atomic<int> finished{0};
  std::atomic<int> finishedAtNotify{-1};
  for (int i = 0; i < 3; ++i) {
    group.enter();
    DispatchQueue::global()->after(std::chrono::milliseconds(5 * i), [&] {
      ++finished;
      group.leave();
    });
  }
  EXPECT_FALSE(group.wait(0ns));
  group.notify(queue, [&] { finishedAtNotify = finished.load(); });
  EXPECT_TRUE(group.wait(5s));
  queue->sync([] {});
  EXPECT_EQ(finishedAtNotify, 3);

  // An empty group notifies at once.
  std::atomic<bool> notifiedAtOnce{false};
  group.notify(queue, [&] { notifiedAtOnce = true; });
  queue->sync([] {});
  EXPECT_TRUE(notifiedAtOnce);
}

TEST(DispatchGroupDeathTest, LeaveWithoutEnterStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DispatchGroup group;
  EXPECT_DEATH(group.leave(), "DispatchGroup::leave without a matching enter");
}

TEST(DispatchTimerTest, TicksOnItsQueueUntilCancelled) {
  const auto queue = DispatchQueue::create("test.timer");
  std::atomic<int> ticks{0};
  DispatchSemaphore thirdTick;
  bool onQueue = true;
  const auto timer = DispatchTimer::create(queue, 5ms, [&] {
    onQueue = onQueue && DispatchQueue::current() == queue.get();
    if (++ticks == 3) thirdTick.signal();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks, 0) << "a timer ticks only once resumed";

  timer->resume();
  ASSERT_TRUE(thirdTick.wait(5s));
  timer->cancel();
  queue->sync([] {});  // a tick that had already begun finishes here
  const int ticksAtCancel = ticks;
  std::this_thread::sleep_for(30ms);
  queue->sync([] {});
  EXPECT_EQ(ticks, ticksAtCancel);
  EXPECT_TRUE(onQueue);
}

}  // namespace
}  // namespace platform
