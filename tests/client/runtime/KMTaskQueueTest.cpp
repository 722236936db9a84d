#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/runtime/KMTaskQueue.h"
#include "client/runtime/TLTaskCompletionSource.h"

using platform::Value;

TEST(KMTaskQueueTest, FirstOperationGetsACompletedTask) {
  KMTaskQueue queue;
  bool firstWasCompleted = false;
  auto returned = queue.enqueue([&](const KMTaskQueue::TaskPointer& previous) {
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
  EXPECT_EQ(order, (std::vector<std::string>{"first"}));
  first.setError(platform::Error("test", 1));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second after failure"}));
  EXPECT_TRUE(second->isCompleted());
}
