/*
 * Checks that a DispatchSemaphore wait logs a deadlock warning, but only while the waiting thread
 * holds platform Mutex locks. It captures log lines through a temporary sink and needs debug
 * builds, where the held-lock count exists.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(BlockingScopeTest, ReportsAWaitWhileAPlatformMutexIsHeldInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the held-lock count exists in debug builds only";
#endif
  std::mutex linesMutex;
  std::vector<std::string> lines;
  // The sink may be called from other threads, so lines are guarded by a std::mutex; the previous
  // sink is kept so it can be restored.
  const LogSink previous = setLogSink([&](std::string_view line) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(line);
  });
  // Drains the captured lines, so each check sees only what was logged since the last call.
  const auto logged = [&] {
    std::lock_guard lock(linesMutex);
    return std::exchange(lines, {});
  };
  // Never signalled, so every timed wait returns false after 1ms.
  DispatchSemaphore never;
  const auto queue = DispatchQueue::create("test.blocking");

  // Waits that hold nothing but the lock their own wait releases say nothing.
  EXPECT_FALSE(never.wait(1ms));
  queue->async([] {});
  queue->sync([] {});
  EXPECT_EQ(logged(), std::vector<std::string>{});

  // Holding one Mutex and then a Mutex plus a RecursiveMutex must log counts of 1 and 2.
  Mutex mutex;
  {
    MutexLock lock(mutex);
    EXPECT_FALSE(never.wait(1ms));
  }
  RecursiveMutex recursive;
  {
    MutexLock outer(mutex);
    RecursiveMutexLock inner(recursive);
    EXPECT_FALSE(never.wait(1ms));
  }
  // Restored before the final read, so no later log lines can reach the local vector.
  setLogSink(previous);
  EXPECT_EQ(
      logged(),
      (std::vector<std::string>{
          "*** BlockingScope: a thread waits while it holds 1 platform::Mutex lock(s); whoever needs one "
          "of them to end the wait deadlocks. Break on platform::BlockingScope::enter to find the wait.",
          "*** BlockingScope: a thread waits while it holds 2 platform::Mutex lock(s); whoever needs one "
          "of them to end the wait deadlocks. Break on platform::BlockingScope::enter to find the wait."}));
  // Both lock scopes have ended, so the held-lock count must be back to zero.
  EXPECT_EQ(heldMutexCount(), 0);
}

}  // namespace
}  // namespace platform
