#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A counting semaphore whose waits let the thread pool grow, so pool work may wait on it.
namespace platform {

class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value = 0) : value_(value) {}
  DispatchSemaphore(const DispatchSemaphore&) = delete;
  DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

  void signal();
  void wait();
  // False when the timeout passed first.
  bool wait(std::chrono::nanoseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable available_;
  long value_;
};

}  // namespace platform
