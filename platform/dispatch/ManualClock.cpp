/*
 * Keeps scheduled work in a map ordered by deadline, then by a sequence number, and advanceTo
 * fires it one entry at a time, moving now_ to each deadline first.
 */
#include "platform/dispatch/ManualClock.h"

#include <utility>

namespace platform {

std::shared_ptr<ManualClock> ManualClock::create() {
  return std::make_shared<ManualClock>(Token{});
}

// Far from zero, so code that subtracts a delay from "now" stays in range.
ManualClock::ManualClock(Token) : now_(std::chrono::hours(24 * 365)) {}

Clock::time_point ManualClock::currentTime() const {
  MutexLock lock(mutex_);
  return now_;
}

void ManualClock::schedule(time_point deadline, Work fire) {
  MutexLock lock(mutex_);
  entries_.emplace(std::make_pair(deadline, scheduled_++), std::move(fire));
}

std::size_t ManualClock::advance(duration delay) {
  return advanceTo(deadlineAfter(delay));
}

std::size_t ManualClock::advanceTo(time_point target) {
  std::size_t ran = 0;
  for (;;) {
    Work fire;
    {
      MutexLock lock(mutex_);
      const auto first = entries_.begin();
      if (first == entries_.end() || first->first.first > target) {
        if (target > now_) now_ = target;
        return ran;
      }
      // now_ never goes back, so an item whose deadline has already passed runs without moving
      // time.
      if (first->first.first > now_) now_ = first->first.first;
      fire = std::move(first->second);
      entries_.erase(first);
    }
    // Runs outside the lock, so the work can read the time or schedule more; anything it schedules
    // up to target runs in this same call.
    fire();
    ++ran;
  }
}

std::size_t ManualClock::pendingCount() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

}  // namespace platform
