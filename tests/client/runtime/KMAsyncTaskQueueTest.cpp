/*
 * Checks that KMAsyncTaskQueue runs each enqueued block on another thread, only after the previous
 * block's task has completed, and reports the outcome through the task it returns. A block
 * receives the previous task and may return a plain value, return a task, or raise. Each form
 * arrives as a result, an error, a cancellation or an exception.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "client/runtime/KMAsyncTaskQueue.h"
#include "client/runtime/TLTaskCompletionSource.h"

using namespace std::chrono_literals;
using platform::Value;

TEST(KMAsyncTaskQueueTest, RunsTheBlockOffTheCallerAndReportsItsOutcome) {
  auto queue = KMAsyncTaskQueue::taskQueue();
  // The block returns the id of the thread it ran on, which must differ from the test thread.
  auto value = queue->enqueue([](const auto&) { return std::this_thread::get_id(); });
  auto failed =
      queue->enqueue([](const auto&) { return TLTask<int>::taskWithError(platform::Error("test", 7)); });
  auto cancelled = queue->enqueue([](const auto&) { return TLTask<>::cancelledTask(); });
  auto raised = queue->enqueue([](const auto&) -> int { throw platform::Exception("Name", "reason"); });
  // Each returned task gets its block's outcome in a hop of its own, so they may complete out of order.
  for (const auto& task : std::vector<std::shared_ptr<TLTaskBase>>{value, failed, cancelled, raised}) {
    task->waitUntilFinished();
  }
  EXPECT_NE(value->result(), std::this_thread::get_id());
  EXPECT_EQ(failed->error()->code(), 7);
  EXPECT_TRUE(cancelled->isCancelled());
  EXPECT_EQ(raised->exception()->reason(), "reason");
}

TEST(KMAsyncTaskQueueTest, NextBlockStartsOnlyAfterThePreviousTaskCompletedEvenIfItFailed) {
  auto queue = KMAsyncTaskQueue::taskQueue();
  // The first block returns this source's task, which stays pending until the test sets an error
  // and so holds back the next block.
  TLTaskCompletionSource<int> slow;
  std::atomic<bool> secondStarted = false;
  queue->enqueue([task = slow.task()](const auto&) { return task; });
  auto second = queue->enqueue([&](const std::shared_ptr<TLTaskBase>& previous) {
    secondStarted = true;
    return previous->isFaulted();
  });
  // The pause gives the second block time to start if it were not held back.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(secondStarted);
  slow.setError(platform::Error("test", 1));
  // Once the first task fails, the second block runs, sees the faulted previous task and returns
  // true.
  EXPECT_TRUE(second->waitForResult(nullptr, false));
  EXPECT_TRUE(secondStarted);
}

TEST(KMAsyncTaskQueueTest, QueuedWorkOutlivesAQueueHeldByValue) {
  std::shared_ptr<TLTask<int>> task;
  {
    // The queue is destroyed right after enqueueing, yet the task still completes with 3.
    KMAsyncTaskQueue queue;
    task = queue.enqueue([](const auto&) { return 3; });
  }
  EXPECT_EQ(task->waitForResult(nullptr, false), 3);
}

TEST(KMAsyncTaskQueueTest, BlocksMayBeMoveOnly) {
  auto queue = KMAsyncTaskQueue::taskQueue();
  // The captured unique_ptr makes the block move-only, so enqueue must accept it without copying.
  auto task = queue->enqueue([value = std::make_unique<int>(4)](const auto&) { return *value; });
  EXPECT_EQ(task->waitForResult(nullptr, false), 4);
}
