/*
 * Guards a count with one mutex and condition variable: each signal adds one and wakes one waiter,
 * and each wait blocks while the count is zero, then takes one.
 */
#include "platform/dispatch/DispatchSemaphore.h"

#include "platform/dispatch/BlockingScope.h"

namespace platform {
void DispatchSemaphore::signal() {
  MutexLock lock(mutex_);
  ++value_;
  available_.signal();
}

void DispatchSemaphore::wait() {
  MutexLock lock(mutex_);
  if (value_ == 0) {
    BlockingScope blocking(mutex_);
    while (value_ == 0) available_.wait(mutex_);
  }
  --value_;
}

bool DispatchSemaphore::wait(std::chrono::nanoseconds timeout) {
  const auto deadline = CondVar::deadlineAfter(timeout);
  MutexLock lock(mutex_);
  if (value_ == 0) {
    BlockingScope blocking(mutex_);
    while (value_ == 0) {
      // A timeout that races a signal still takes the unit when value_ has turned positive.
      if (!available_.waitUntil(mutex_, deadline) && value_ == 0) return false;
    }
  }
  --value_;
  return true;
}

}  // namespace platform
