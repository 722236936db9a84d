#pragma once

#include <chrono>
#include <memory>

#include "platform/dispatch/Work.h"

// Where the dispatch layer and everything above it take the time and run delayed work: `after`, timers,
// and every retry delay, back-off and expiry. One clock is installed for the process; by default it is
// the system's steady clock with one scheduler thread. Tests install a ManualClock and advance it, so
// delayed work runs at once and in order, without sleeping.
//
//   Clock::now()                              the installed clock's time (steady: never goes back)
//   Clock::current()->schedule(deadline, w)   run `w` once the installed clock reaches `deadline`
//   ScopedClock installed(ManualClock::create());   install for a scope (tests)
//
// Waits that block a thread with a timeout (semaphores, groups, pumping the main run loop) measure real
// time: they wait for other threads, not for the clock. Dates (Date::now()) are wall-clock time.
namespace platform {

class Clock {
 public:
  // The standard clock requirements, so Clock::time_point works with <chrono>.
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<Clock, duration>;
  static constexpr bool is_steady = true;

  virtual ~Clock() = default;

  // The installed clock's time.
  static time_point now();
  // The installed clock; never empty.
  static std::shared_ptr<Clock> current();
  // Installs a clock for the whole process and returns the one it replaces; an empty pointer puts the
  // system clock back. Work already scheduled stays with the clock it was scheduled on.
  static std::shared_ptr<Clock> install(std::shared_ptr<Clock> clock);
  // The system clock, whatever is installed.
  static std::shared_ptr<Clock> system();

  virtual time_point currentTime() const = 0;
  // Runs `fire` once this clock's time reaches `deadline` (at once, soon, when it already has): on the
  // system clock on its scheduler thread, on a manual clock inside advance(). Items due together run in
  // the order they were scheduled. `fire` must only hand the real work on (queue->async(...)): it must not
  // block or run long, as it holds up every later deadline.
  virtual void schedule(time_point deadline, Work fire) = 0;

  // This clock's time plus the delay, saturating: callers pass "forever" as the largest delay.
  time_point deadlineAfter(duration delay) const;
};

// Installs a clock for the length of a scope, then puts back the one it replaced.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock) : previous_(Clock::install(std::move(clock))) {}
  ~ScopedClock() { Clock::install(std::move(previous_)); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

}  // namespace platform
