#pragma once

#include <cstddef>
#include <map>
#include <utility>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Mutex.h"

// The system clock's scheduler: one thread that waits for deadlines of the steady clock and then runs
// the item, which hands the real work on. It lives for the whole process; its thread leaves when idle.
namespace platform {

class DelayScheduler {
 public:
  static DelayScheduler& shared();

  // `fire` runs on the scheduler's own thread, so it must only hand the real work on.
  void schedule(Clock::time_point deadline, Work fire) EXCLUDES(mutex_);

  DelayScheduler() = default;
  DelayScheduler(const DelayScheduler&) = delete;
  DelayScheduler& operator=(const DelayScheduler&) = delete;

 private:
  void threadLoop() EXCLUDES(mutex_);

  Mutex mutex_;
  CondVar changed_;
  // Keyed by deadline, then by the order of scheduling.
  std::map<std::pair<Clock::time_point, std::size_t>, Work> entries_ GUARDED_BY(mutex_);
  std::size_t scheduled_ GUARDED_BY(mutex_) = 0;
  bool threadRunning_ GUARDED_BY(mutex_) = false;
};

}  // namespace platform
