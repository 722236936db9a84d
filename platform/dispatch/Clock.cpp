/*
 * Keeps the process-wide clock. current() returns the installed clock, or a single SystemClock
 * when none is installed, and install() swaps it under a mutex. SystemClock reads steady_clock and
 * hands scheduled work to DelayScheduler.
 */
#include "platform/dispatch/Clock.h"

#include <utility>

#include "platform/dispatch/DelayScheduler.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"

namespace platform {
namespace {

class SystemClock final : public Clock {
 public:
  time_point currentTime() const override {
    // The time is steady_clock's offset from its epoch, which DelayScheduler converts back
    // directly.
    return time_point(
        std::chrono::duration_cast<duration>(std::chrono::steady_clock::now().time_since_epoch()));
  }
  void schedule(time_point deadline, Work fire) override {
    DelayScheduler::shared().schedule(deadline, std::move(fire));
  }
};

struct Installed {
  Mutex mutex;
  // Empty means no clock is installed, so current() falls back to the system clock.
  std::shared_ptr<Clock> clock GUARDED_BY(mutex);
};

Installed& installed() {
  static NoDestructor<Installed> state;
  return *state;
}

}  // namespace

std::shared_ptr<Clock> Clock::system() {
  // One SystemClock for the whole process, never destroyed, so system() stays usable during exit.
  static const NoDestructor<std::shared_ptr<Clock>> clock(std::make_shared<SystemClock>());
  return *clock;
}

std::shared_ptr<Clock> Clock::current() {
  Installed& state = installed();
  {
    MutexLock lock(state.mutex);
    // A copy is returned while the lock is held; system() is called after the lock is released.
    if (state.clock) return state.clock;
  }
  return system();
}

Clock::time_point Clock::now() {
  return current()->currentTime();
}

std::shared_ptr<Clock> Clock::install(std::shared_ptr<Clock> clock) {
  Installed& state = installed();
  std::shared_ptr<Clock> previous;
  {
    MutexLock lock(state.mutex);
    previous = std::exchange(state.clock, std::move(clock));
  }
  // With nothing installed before, the system clock is returned, so a ScopedClock restores it
  // explicitly.
  return previous ? previous : system();
}

Clock::time_point Clock::deadlineAfter(duration delay) const {
  const time_point now = currentTime();
  if (delay <= duration::zero()) return now;
  // Saturates instead of overflowing: passing duration::max() as a "forever" delay gives
  // time_point::max().
  return delay >= time_point::max() - now ? time_point::max() : now + delay;
}

}  // namespace platform
