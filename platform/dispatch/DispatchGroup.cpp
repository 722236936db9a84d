#include "platform/dispatch/DispatchGroup.h"

#include "platform/dispatch/BlockingScope.h"
#include "platform/dispatch/DelayScheduler.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Termination.h"

namespace platform {

void DispatchGroup::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  std::lock_guard lock(mutex_);
  if (count_ == 0) terminateWithMessage("*** DispatchGroup::leave without a matching enter");
  if (--count_ > 0) return;
  // Queued before the waiters wake, so work a waiter then syncs behind comes after the notifications.
  for (auto& [queue, work] : notifications_) queue->async(std::move(work));
  notifications_.clear();
  empty_.notify_all();
}

void DispatchGroup::notify(std::shared_ptr<DispatchQueue> queue, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      notifications_.emplace_back(std::move(queue), std::move(work));
      return;
    }
  }
  queue->async(std::move(work));
}

void DispatchGroup::wait() {
  std::unique_lock lock(mutex_);
  if (count_ == 0) return;
  BlockingScope blocking;
  empty_.wait(lock, [this] { return count_ == 0; });
}

bool DispatchGroup::wait(std::chrono::nanoseconds timeout) {
  const auto deadline = DelayScheduler::deadlineAfter(timeout);
  std::unique_lock lock(mutex_);
  if (count_ == 0) return true;
  BlockingScope blocking;
  return empty_.wait_until(lock, deadline, [this] { return count_ == 0; });
}

}  // namespace platform
