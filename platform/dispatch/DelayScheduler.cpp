/*
 * Runs deadline-ordered work for the system clock on one detached thread. schedule adds an entry
 * and either wakes the running thread or starts one. threadLoop waits for the earliest deadline,
 * runs due entries with the lock released, and leaves after 5 seconds without entries.
 */
#include "platform/dispatch/DelayScheduler.h"

#include <system_error>
#include <thread>

#include "platform/dispatch/Termination.h"
#include "platform/foundation/NoDestructor.h"

namespace platform {
namespace {

constexpr auto kIdleExit = std::chrono::seconds(5);

// Valid because SystemClock's time is steady_clock's time since its epoch.
std::chrono::steady_clock::time_point steadyTime(Clock::time_point deadline) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline.time_since_epoch()));
}

}  // namespace

DelayScheduler& DelayScheduler::shared() {
  static NoDestructor<DelayScheduler> scheduler;
  return *scheduler;
}

void DelayScheduler::schedule(Clock::time_point deadline, Work fire) {
  MutexLock lock(mutex_);
  // The sequence number breaks ties, so entries with the same deadline run in scheduling order and
  // never overwrite each other.
  entries_.emplace(std::make_pair(deadline, scheduled_++), std::move(fire));
  if (threadRunning_) {
    // A running thread is woken, because the new entry may be due before the one it waits for.
    changed_.signal();
    return;
  }
  try {
    std::thread([this] { threadLoop(); }).detach();
  } catch (const std::system_error& e) {
    terminateWithMessage(std::string("*** DelayScheduler could not start its thread: ") + e.what());
  }
  // Set under the lock, so later calls signal this thread rather than start another.
  threadRunning_ = true;
}

void DelayScheduler::threadLoop() {
  MutexLock lock(mutex_);
  for (;;) {
    if (entries_.empty()) {
      const auto idleUntil = std::chrono::steady_clock::now() + kIdleExit;
      // Waits up to 5 seconds; the loop stops when an entry arrives or waitUntil reports false.
      while (entries_.empty() && changed_.waitUntil(mutex_, idleUntil)) {
      }
      if (!entries_.empty()) continue;
      // Cleared under the lock before returning, so a schedule call after this point starts a new
      // thread.
      threadRunning_ = false;
      return;
    }
    const auto first = entries_.begin();
    if (std::chrono::steady_clock::now() < steadyTime(first->first.first)) {
      // Loops back after any wake, since an earlier entry may have arrived in the meantime.
      changed_.waitUntil(mutex_, steadyTime(first->first.first));
      continue;
    }
    Work fire = std::move(first->second);
    entries_.erase(first);
    // The lock is released while fire runs, so fire can itself call schedule.
    mutex_.unlock();
    fire();
    // Destroys fire and its captures before the lock is taken again.
    fire = nullptr;
    mutex_.lock();
  }
}

}  // namespace platform
