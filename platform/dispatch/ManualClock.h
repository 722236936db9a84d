#pragma once

#include <cstddef>
#include <map>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/foundation/Mutex.h"

// A clock that moves only when told: tests install it (ScopedClock) and advance it, and the work scheduled
// on it (`after`, timer ticks, retry delays) runs inside advance(), on the advancing thread, in deadline
// order. Work handed on to a queue then runs there as usual: sync on that queue, or pump the main run loop,
// to wait for it.
namespace platform {

class ManualClock final : public Clock {
  struct Token {};

 public:
  // Starts at an arbitrary, fixed time.
  static std::shared_ptr<ManualClock> create();

  time_point currentTime() const override;
  void schedule(time_point deadline, Work fire) override;

  // Moves time forward by `delay`, running each scheduled item when time reaches its deadline; work that
  // an item schedules within the window runs too. Returns how many items ran.
  std::size_t advance(duration delay);
  // The same, up to a time point; a time already passed only runs what is due.
  std::size_t advanceTo(time_point target);
  // Items waiting for a later time.
  std::size_t pendingCount() const;

  explicit ManualClock(Token);

 private:
  mutable Mutex mutex_;
  time_point now_ GUARDED_BY(mutex_);
  // Keyed by deadline, then by the order of scheduling.
  std::map<std::pair<time_point, std::size_t>, Work> entries_ GUARDED_BY(mutex_);
  std::size_t scheduled_ GUARDED_BY(mutex_) = 0;
};

}  // namespace platform
