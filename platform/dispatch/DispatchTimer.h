#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/DelayScheduler.h"

// A repeating timer that runs its handler on a queue every interval once resumed. It stops when
// cancelled or when its last owner lets go; a late tick is dropped rather than queued behind the last.
namespace platform {

class DispatchQueue;

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
  struct Token {};

 public:
  static std::shared_ptr<DispatchTimer> create(std::shared_ptr<DispatchQueue> queue,
                                               std::chrono::nanoseconds interval,
                                               std::function<void()> handler);

  // Starts the ticks, the first one interval from now; later calls do nothing.
  void resume();
  // Returns at once; from then on the handler only finishes a run that had already begun.
  void cancel();
  bool isCancelled() const { return cancelled_; }

  DispatchTimer(Token, std::shared_ptr<DispatchQueue> queue, std::chrono::nanoseconds interval,
                std::function<void()> handler);

 private:
  static void scheduleTick(const std::shared_ptr<DispatchTimer>& timer);
  void tick();
  void runHandler();

  const std::shared_ptr<DispatchQueue> queue_;
  const std::chrono::nanoseconds interval_;
  const std::function<void()> handler_;
  std::atomic<bool> resumed_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> handlerQueued_{false};
  DelayScheduler::Clock::time_point nextTick_;  // touched only by resume() and then the scheduler thread
};

}  // namespace platform
