/*
 * Checks that KMTaskQueue hands each enqueued block the task of the operation before it and
 * returns the block's task, running the block before enqueue returns. The order of operations
 * comes from each block chaining its work onto the previous task.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "client/runtime/KMTaskQueue.h"
#include "client/runtime/TLTaskCompletionSource.h"
#include "tests/client/runtime/FinishesWithin.h"

using namespace std::chrono_literals;

using platform::Value;

TEST(KMTaskQueueTest, FirstOperationGetsACompletedTask) {
  KMTaskQueue queue;
  bool firstWasCompleted = false;
  auto returned = queue.enqueue([&](const KMTaskQueue::TaskPointer& previous) {
    // The first block gets a completed task with no error and a nil result to chain on.
    firstWasCompleted = previous->isCompleted() && !previous->isFaulted() && previous->result().isNil();
    return TLTask<int>::taskWithResult(1);
  });
  EXPECT_TRUE(firstWasCompleted);
  EXPECT_EQ(returned->result(), 1);
}

TEST(KMTaskQueueTest, EachOperationWaitsForTheOneBeforeEvenWhenItFailed) {
  KMTaskQueue queue;
  TLTaskCompletionSource<> first;
  std::vector<std::string> order;
  queue.enqueue([&](const KMTaskQueue::TaskPointer& previous) {
    // Each block chains on previous, so the queue itself only passes tasks along. The first
    // operation's work waits on a source that the test completes.
    return previous->continueWithBlock([&](const auto&) {
      order.push_back("first");
      return first.task();
    });
  });
  auto second = queue.enqueue([&](const KMTaskQueue::TaskPointer& previous) {
    return previous->continueWithBlock([&](const KMTaskQueue::TaskPointer& finished) {
      order.push_back(finished->isFaulted() ? "second after failure" : "second");
    });
  });
  // Right after both enqueues only the first has run, since the second is chained on the first's
  // pending task.
  EXPECT_EQ(order, (std::vector<std::string>{"first"}));
  first.setError(platform::Error("test", 1));
  // A failed task still lets the next operation run, and the failure is visible to it.
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second after failure"}));
  EXPECT_TRUE(second->isCompleted());
}

TEST(KMTaskQueueTest, BlockRunsOutsideTheQueuesLock) {
  KMTaskQueue queue;
  TLTaskCompletionSource<> first;
  KMTaskQueue::TaskPointer second;
  // finishesWithin turns a deadlock into a failed assertion. The nested enqueue from another
  // thread would block forever if enqueue held its lock while this block ran.
  ASSERT_TRUE(testsupport::finishesWithin(2s, [&] {
    queue.enqueue([&](const KMTaskQueue::TaskPointer&) {
      // Another thread enqueues while this block runs; its operation still comes after this one.
      second = std::async(std::launch::async, [&] {
                 return queue.enqueue([](const KMTaskQueue::TaskPointer& previous) { return previous; });
               }).get();
      return first.task();
    });
  }));
  // The second operation was enqueued during the first, yet it completes only after the first's
  // task does.
  EXPECT_FALSE(second->isCompleted());
  first.setResult({});
  EXPECT_TRUE(second->isCompleted());
}
