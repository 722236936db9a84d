#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUnderThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

// Collects the platform log while it lives.
class LogCapture {
 public:
  LogCapture()
      : previous_(setLogSink([this](std::string_view line) {
          {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
          }
          logged_.signal();
        })) {}
  ~LogCapture() { setLogSink(previous_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  [[nodiscard]] bool waitForLine(std::chrono::nanoseconds timeout) { return logged_.wait(timeout); }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  DispatchSemaphore logged_;
  LogSink previous_;
};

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

TEST(ThreadPoolTest, AThousandJobsThatEachWaitForLaterPoolWorkAllFinish) {
  // What the client's synchronous forms do from pool work: hand work on, then wait for it. The work
  // waited for is queued behind the other jobs, so every job may be waiting before any of it runs.
  // Each of these threads costs ThreadSanitizer dearly; a few hundred still pass the old limit of 64.
  constexpr int kJobs = kUnderThreadSanitizer ? 300 : 1000;
  const auto serial = DispatchQueue::create("test.pool.handoff");
  const std::vector<std::pair<const char*, std::function<void()>>> waits = {
      {"async then sync on a serial queue",
       [&] {
         std::atomic<bool> ran{false};
         serial->async([&] { ran = true; });
         serial->sync([&] { EXPECT_TRUE(ran); });
       }},
      {"wait on a semaphore signalled by other pool work",
       [&] {
         DispatchSemaphore done;
         DispatchQueue::global()->async([&] { done.signal(); });
         done.wait();
       }},
  };
  for (const auto& entry : waits) {
    const auto& wait = entry.second;
    DispatchGroup group;
    for (int i = 0; i < kJobs; ++i) {
      group.enter();
      DispatchQueue::global()->async([&] {
        wait();
        group.leave();
      });
    }
    EXPECT_TRUE(group.wait(120s)) << entry.first;
  }
}

TEST(ThreadPoolTest, SaysSoOnceWhenItReachesItsCeiling) {
  LogCapture log;
  constexpr int kCeiling = 8;
  const auto pool = ThreadPool::create(2, 5s, kCeiling);
  DispatchSemaphore released;
  DispatchGroup group;
  for (int i = 0; i < kCeiling + 6; ++i) {
    group.enter();
    pool->submit(0, [&] {
      released.wait();
      group.leave();
    });
  }
  ASSERT_TRUE(log.waitForLine(10s));
  EXPECT_EQ(pool->threadCount(), kCeiling);
  for (int i = 0; i < kCeiling + 6; ++i) released.signal();
  EXPECT_TRUE(group.wait(10s));
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"Dispatch thread pool reached its limit of 8 threads; pending "
                                     "work waits until a worker is free"});
}

}  // namespace
}  // namespace platform
