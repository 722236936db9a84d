#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// One thread that waits for deadlines and then hands work to its queue; behind `after` and timers.
namespace platform {

class DelayScheduler : public std::enable_shared_from_this<DelayScheduler> {
 public:
  using Clock = std::chrono::steady_clock;

  static const std::shared_ptr<DelayScheduler>& shared();

  // Now plus the delay, saturating: callers pass "forever" as the largest delay.
  static Clock::time_point deadlineAfter(std::chrono::nanoseconds delay);

  // `fire` runs on the scheduler's own thread, so it must only hand the real work on.
  void schedule(Clock::time_point deadline, std::function<void()> fire);

 private:
  void threadLoop();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> entries_;
  bool threadRunning_ = false;
};

}  // namespace platform
