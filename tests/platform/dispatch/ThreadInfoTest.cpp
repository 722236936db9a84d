/*
 * Checks currentThreadStack and isMainThread on the test thread and on a freshly spawned thread.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/ThreadInfo.h"

namespace platform {
namespace {

// The stack grows down from base, so the current frame must lie strictly between base - size and
// base; a zero size fails.
bool frameIsInside(const ThreadStack& stack) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return stack.size > 0 && here < stack.base && here > stack.base - stack.size;
}

TEST(ThreadInfoTest, StackBoundsHoldTheCurrentFrameAndAreCachedPerThread) {
  const ThreadStack& mine = currentThreadStack();
  EXPECT_TRUE(frameIsInside(mine));
  // The same address on a second call shows the bounds are cached per thread.
  EXPECT_EQ(&currentThreadStack(), &mine);

  ThreadStack other;
  bool otherInside = false;
  std::thread([&] {
    other = currentThreadStack();
    otherInside = frameIsInside(other);
  }).join();
  EXPECT_TRUE(otherInside);
  // A different thread must report a different stack base.
  EXPECT_NE(other.base, mine.base);
}

TEST(ThreadInfoTest, OnlyTheInitialThreadIsTheMainThread) {
  EXPECT_TRUE(isMainThread());
  bool otherIsMain = true;
  std::thread([&] { otherIsMain = isMainThread(); }).join();
  EXPECT_FALSE(otherIsMain);
}

}  // namespace
}  // namespace platform
