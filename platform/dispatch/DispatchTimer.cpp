/*
 * Drives the timer off its Clock: each tick schedules the next through a weak pointer, so the
 * clock never keeps the timer alive, and queues the handler only when the previous run has
 * finished. resume starts the chain once; cancel makes the next tick return without rescheduling,
 * which ends it.
 */
#include "platform/dispatch/DispatchTimer.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

std::shared_ptr<DispatchTimer> DispatchTimer::create(std::shared_ptr<DispatchQueue> queue,
                                                     std::chrono::nanoseconds interval, Work handler) {
  return std::make_shared<DispatchTimer>(Token{}, std::move(queue), interval, std::move(handler));
}

DispatchTimer::DispatchTimer(Token, std::shared_ptr<DispatchQueue> queue, std::chrono::nanoseconds interval,
                             Work handler)
    : queue_(std::move(queue)),
      clock_(Clock::current()),
      // A zero interval would keep the scheduler spinning.
      interval_(std::max(interval, std::chrono::nanoseconds(std::chrono::microseconds(100)))),
      handler_(std::move(handler)) {}

void DispatchTimer::resume() {
  if (resumed_.exchange(true)) return;
  nextTick_ = clock_->deadlineAfter(interval_);
  scheduleTick(shared_from_this());
}

void DispatchTimer::cancel() {
  cancelled_ = true;
}

void DispatchTimer::scheduleTick(const std::shared_ptr<DispatchTimer>& timer) {
  timer->clock_->schedule(timer->nextTick_, [weak = std::weak_ptr<DispatchTimer>(timer)] {
    if (const auto timer = weak.lock()) timer->tick();
  });
}

void DispatchTimer::tick() {
  if (cancelled_) return;
  if (!handlerBusy_.exchange(true)) {
    queue_->async([self = shared_from_this()] { self->runHandler(); });
  }
  const auto now = clock_->currentTime();
  nextTick_ += interval_;
  // A late tick skips the missed times rather than firing in a burst: with an interval of 10 ms, a
  // next tick of 110 and now at 135, it becomes 145, not 120.
  if (nextTick_ <= now) nextTick_ = now + interval_;
  scheduleTick(shared_from_this());
}

void DispatchTimer::runHandler() {
  if (!cancelled_) handler_();
  handlerBusy_ = false;
}

}  // namespace platform
