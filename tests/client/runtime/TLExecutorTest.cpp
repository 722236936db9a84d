/*
 * Tests where each TLExecutor runs its work. place records the thread a block ran on and whether
 * it ran before execute() returned, and each test compares that with the calling thread. The
 * default executor runs the work inline until the stack is nearly used up and then moves it to
 * another thread. The immediate and block executors run the work where they are told, the
 * queue-backed executors run it on other threads, and the main-thread executor runs it on the main
 * thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "client/runtime/TLExecutor.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/ThreadInfo.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = 2s;

// Where a piece of work ran, and whether that was before execute() returned.
struct Placement {
  std::thread::id thread;
  bool beforeReturn = false;
};

// Returns a default Placement, whose thread is the empty std::thread::id, when the work has not
// run within kWait; callers detect this by comparing with std::thread::id().
Placement place(const TLExecutor& executor) {
  std::promise<std::thread::id> ran;
  std::atomic<bool> returned = false;
  bool beforeReturn = false;
  executor.execute([&] {
    // returned is false only while execute() has not come back, so this is true exactly when the
    // work ran inline. It is atomic because the block may read it on another thread while the
    // caller sets it.
    beforeReturn = !returned;
    ran.set_value(std::this_thread::get_id());
  });
  returned = true;
  auto future = ran.get_future();
  if (future.wait_for(kWait) != std::future_status::ready) return {};
  return {future.get(), beforeReturn};
}

// Recurses until less than a tenth of the thread's stack is left, then places the work there.
[[gnu::noinline]] Placement placeWithStackNearlyExhausted(const TLExecutor& executor) {
  // A 1 KB volatile array in every frame makes each level of recursion use stack that the
  // optimizer cannot remove.
  volatile char frame[1024];
  frame[0] = 1;
  const platform::ThreadStack& stack = platform::currentThreadStack();
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  // stack.base - stack.size is the low end of the stack, so here minus it is the space left on a
  // stack that grows downward. For example, with a 524,288-byte stack the work is placed once
  // fewer than 52,428 bytes remain.
  Placement placement = here - (stack.base - stack.size) < stack.size / 10
                            ? place(executor)
                            : placeWithStackNearlyExhausted(executor);
  // Using frame after the recursive call keeps the recursion from becoming a tail call, so every
  // level keeps its frame.
  frame[1] = frame[0];
  return placement;
}

}  // namespace

TEST(TLExecutorTest, DefaultExecutorRunsInlineWhileStackIsLeft) {
  const Placement placement = place(*TLExecutor::defaultExecutor());
  EXPECT_EQ(placement.thread, std::this_thread::get_id());
  EXPECT_TRUE(placement.beforeReturn);
}

TEST(TLExecutorTest, DefaultExecutorHopsThreadsWhenStackRunsLow) {
  Placement placement;
  std::thread::id deepThread;
  // A fresh thread gives a stack to use up, and its id is the one the placed work must differ
  // from.
  std::thread([&] {
    deepThread = std::this_thread::get_id();
    placement = placeWithStackNearlyExhausted(*TLExecutor::defaultExecutor());
  }).join();
  // A non-empty id shows that the work ran within kWait.
  EXPECT_NE(placement.thread, std::thread::id());
  EXPECT_NE(placement.thread, deepThread);
}

TEST(TLExecutorTest, ImmediateAndBlockExecutorsRunWhereTold) {
  EXPECT_TRUE(place(*TLExecutor::immediateExecutor()).beforeReturn);
  int calls = 0;
  auto counting = TLExecutor::executorWithBlock([&](TLExecutor::Work work) {
    ++calls;
    work();
  });
  EXPECT_TRUE(place(*counting).beforeReturn);
  EXPECT_EQ(calls, 1);
}

TEST(TLExecutorTest, QueueExecutorsRunOffTheCallingThread) {
  const std::shared_ptr<TLExecutor> executors[] = {
      TLExecutor::defaultPriorityBackgroundExecutor(),
      TLExecutor::executorWithDispatchQueue(platform::DispatchQueue::create("test.executor")),
      TLExecutor::executorWithOperationQueue(std::make_shared<platform::OperationQueue>()),
  };
  for (const auto& executor : executors) {
    const Placement placement = place(*executor);
    EXPECT_NE(placement.thread, std::thread::id());
    EXPECT_NE(placement.thread, std::this_thread::get_id());
  }
}

TEST(TLExecutorTest, MainThreadExecutorRunsOnTheMainThread) {
  ASSERT_TRUE(platform::isMainThread());
  // Called from the main thread, the main-thread executor runs the block inline.
  EXPECT_TRUE(place(*TLExecutor::mainThreadExecutor()).beforeReturn);

  std::atomic<bool> ranOnMain = false;
  std::thread([&] {
    TLExecutor::mainThreadExecutor()->execute([&] { ranOnMain = platform::isMainThread(); });
  }).join();
  // From another thread the work is queued to the main run loop, so it runs only once the loop is
  // pumped here.
  EXPECT_TRUE(platform::MainRunLoop::pumpUntil([&] { return ranOnMain.load(); }, kWait));
}
