#include "platform/dispatch/DelayScheduler.h"

#include <thread>
#include <utility>

namespace platform {
namespace {

constexpr auto kIdleExit = std::chrono::seconds(5);

}  // namespace

const std::shared_ptr<DelayScheduler>& DelayScheduler::shared() {
  // The thread holds its own reference, so a wait in progress at exit never sees the scheduler die.
  static const std::shared_ptr<DelayScheduler> scheduler = std::make_shared<DelayScheduler>();
  return scheduler;
}

DelayScheduler::Clock::time_point DelayScheduler::deadlineAfter(std::chrono::nanoseconds delay) {
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::time_point::max() - now);
  return delay >= room ? Clock::time_point::max() : now + delay;
}

void DelayScheduler::schedule(Clock::time_point deadline, std::function<void()> fire) {
  std::lock_guard lock(mutex_);
  entries_.emplace(deadline, std::move(fire));
  if (!threadRunning_) {
    threadRunning_ = true;
    std::thread([self = shared_from_this()] { self->threadLoop(); }).detach();
    return;
  }
  changed_.notify_one();
}

void DelayScheduler::threadLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (entries_.empty()) {
      if (changed_.wait_for(lock, kIdleExit, [this] { return !entries_.empty(); })) continue;
      threadRunning_ = false;
      return;
    }
    const auto first = entries_.begin();
    if (Clock::now() < first->first) {
      changed_.wait_until(lock, first->first);
      continue;
    }
    std::function<void()> fire = std::move(first->second);
    entries_.erase(first);
    lock.unlock();
    fire();
    fire = nullptr;
    lock.lock();
  }
}

}  // namespace platform
