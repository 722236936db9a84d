#include "platform/dispatch/DispatchGroup.h"

#include "platform/dispatch/BlockingScope.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Termination.h"

namespace platform {
void DispatchGroup::enter() {
  MutexLock lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  MutexLock lock(mutex_);
  if (count_ == 0) terminateWithMessage("*** DispatchGroup::leave without a matching enter");
  if (--count_ > 0) return;
  // Queued before the waiters wake, so work a waiter then syncs behind comes after the notifications.
  // Queueing runs none of the work, so this calls out to nothing while the lock is held.
  for (auto& [queue, work] : notifications_) queue->async(std::move(work));
  notifications_.clear();
  empty_.signalAll();
}

void DispatchGroup::notify(std::shared_ptr<DispatchQueue> queue, Work work) {
  {
    MutexLock lock(mutex_);
    if (count_ > 0) {
      notifications_.emplace_back(std::move(queue), std::move(work));
      return;
    }
  }
  queue->async(std::move(work));
}

void DispatchGroup::wait() {
  MutexLock lock(mutex_);
  if (count_ == 0) return;
  BlockingScope blocking(mutex_);
  while (count_ > 0) empty_.wait(mutex_);
}

bool DispatchGroup::wait(std::chrono::nanoseconds timeout) {
  const auto deadline = CondVar::deadlineAfter(timeout);
  MutexLock lock(mutex_);
  if (count_ == 0) return true;
  BlockingScope blocking(mutex_);
  while (count_ > 0) {
    if (!empty_.waitUntil(mutex_, deadline)) return count_ == 0;
  }
  return true;
}

}  // namespace platform
