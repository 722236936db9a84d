#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Work.h"

// A repeating timer that runs its handler on a queue every interval once resumed. It stops when
// cancelled or when its last owner lets go. The handler never overlaps itself, even on a concurrent
// queue: a tick that comes while the handler is queued or running is dropped. Its time comes from the
// Clock installed when it was made.
namespace platform {

class DispatchQueue;

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
  struct Token {};

 public:
  static std::shared_ptr<DispatchTimer> create(std::shared_ptr<DispatchQueue> queue,
                                               std::chrono::nanoseconds interval, Work handler);

  // Starts the ticks, the first one interval from now; later calls do nothing.
  void resume();
  // Returns at once; from then on the handler only finishes a run that had already begun.
  void cancel();
  bool isCancelled() const { return cancelled_; }

  DispatchTimer(Token, std::shared_ptr<DispatchQueue> queue, std::chrono::nanoseconds interval, Work handler);

 private:
  static void scheduleTick(const std::shared_ptr<DispatchTimer>& timer);
  void tick();
  void runHandler();

  // Constant after construction.
  const std::shared_ptr<DispatchQueue> queue_;
  const std::shared_ptr<Clock> clock_;
  const Clock::duration interval_;

  Work handler_;  // run only while handlerBusy_ is held, so never by two threads at once
  std::atomic<bool> resumed_{false};
  std::atomic<bool> cancelled_{false};
  // Set from the tick that queues the handler until the handler has returned.
  std::atomic<bool> handlerBusy_{false};
  Clock::time_point nextTick_;  // touched only by resume() and then by the clock's ticks, one at a time
};

}  // namespace platform
