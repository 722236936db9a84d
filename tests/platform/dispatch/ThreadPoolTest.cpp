#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/foundation/Log.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(ThreadPoolTest, GrowsWhileEveryWorkerWaitsForLaterWork) {
  // Each block waits for the last one to arrive, so all of them must run at once.
  constexpr int kBlocks = 48;
  const auto serial = DispatchQueue::create("test.pool.serial");
  DispatchSemaphore released;
  DispatchGroup group;
  std::atomic<int> arrived{0};
  for (int i = 0; i < kBlocks; ++i) {
    group.enter();
    DispatchQueue::global()->async([&] {
      if (++arrived == kBlocks) {
        for (int j = 1; j < kBlocks; ++j) released.signal();
      } else if (arrived % 2 == 0) {
        released.wait();
      } else {
        // A sync onto a busy queue waits too; the queue frees up only once every block has arrived.
        serial->sync([&] { released.wait(); });
      }
      group.leave();
    });
  }
  EXPECT_TRUE(group.wait(10s));
}

TEST(ThreadPoolTest, SaysSoOnceWhenItReachesItsCap) {
  std::mutex linesMutex;
  std::vector<std::string> lines;
  const LogSink previous = setLogSink([&](std::string_view line) {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(line);
  });
  const auto logged = [&] {
    std::lock_guard lock(linesMutex);
    return lines.size();
  };

  constexpr int kBlocks = ThreadPool::kMaxThreads + 6;
  DispatchSemaphore released;
  DispatchGroup group;
  for (int i = 0; i < kBlocks; ++i) {
    group.enter();
    DispatchQueue::global()->async([&] {
      released.wait();
      group.leave();
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (logged() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_LE(ThreadPool::shared()->threadCount(), ThreadPool::kMaxThreads);
  for (int i = 0; i < kBlocks; ++i) released.signal();
  EXPECT_TRUE(group.wait(10s));
  setLogSink(previous);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(
      lines[0],
      "Dispatch thread pool reached its limit of 64 threads; pending work waits until a worker is free");
}

}  // namespace
}  // namespace platform
