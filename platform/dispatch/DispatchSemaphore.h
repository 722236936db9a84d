#pragma once

#include <chrono>

#include "platform/foundation/Mutex.h"

// A counting semaphore whose waits let the thread pool grow, so pool work may wait on it.
namespace platform {

class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(long value = 0) : value_(value) {}
  DispatchSemaphore(const DispatchSemaphore&) = delete;
  DispatchSemaphore& operator=(const DispatchSemaphore&) = delete;

  void signal() EXCLUDES(mutex_);
  void wait() EXCLUDES(mutex_);
  // False when the timeout (real time) passed first.
  [[nodiscard]] bool wait(std::chrono::nanoseconds timeout) EXCLUDES(mutex_);

 private:
  Mutex mutex_;
  CondVar available_;
  long value_ GUARDED_BY(mutex_);
};

}  // namespace platform
