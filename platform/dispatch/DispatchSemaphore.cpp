#include "platform/dispatch/DispatchSemaphore.h"

#include "platform/dispatch/BlockingScope.h"
#include "platform/dispatch/DelayScheduler.h"

namespace platform {

void DispatchSemaphore::signal() {
  std::lock_guard lock(mutex_);
  ++value_;
  available_.notify_one();
}

void DispatchSemaphore::wait() {
  std::unique_lock lock(mutex_);
  if (value_ == 0) {
    BlockingScope blocking;
    available_.wait(lock, [this] { return value_ > 0; });
  }
  --value_;
}

bool DispatchSemaphore::wait(std::chrono::nanoseconds timeout) {
  const auto deadline = DelayScheduler::deadlineAfter(timeout);
  std::unique_lock lock(mutex_);
  if (value_ == 0) {
    BlockingScope blocking;
    if (!available_.wait_until(lock, deadline, [this] { return value_ > 0; })) return false;
  }
  --value_;
  return true;
}

}  // namespace platform
