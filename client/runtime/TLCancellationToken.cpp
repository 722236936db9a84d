/*
 * Implements a token whose flags and observer list are guarded by one mutex; cancelling copies the
 * registrations under the lock and calls their observers after releasing it. A delayed
 * cancellation is a timer tagged with a generation number, which any later cancel or new delay
 * bumps, so stale timers do nothing. Disposing takes the registrations away and disposes each
 * outside the lock.
 */
#include "client/runtime/TLCancellationToken.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "client/runtime/TLCancellationTokenRegistration.h"
#include "client/runtime/TLTask.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/ThreadInfo.h"
#include "platform/foundation/Exception.h"

namespace {

// The queue that stands for the calling thread's run loop.
std::shared_ptr<platform::DispatchQueue> currentRunLoopQueue() {
  // The main thread is checked first, so main-thread callers always get the main queue even when
  // running inside another queue's block.
  if (platform::isMainThread()) return platform::DispatchQueue::main();
  if (platform::DispatchQueue* current = platform::DispatchQueue::current())
    return current->shared_from_this();
  return platform::DispatchQueue::global();
}

}  // namespace

void TLCancellationToken::throwIfDisposed() const {
  if (disposed_)
    platform::Exception::raise(platform::Exception::kInternalInconsistency, "Object already disposed");
}

bool TLCancellationToken::isCancellationRequested() const {
  platform::MutexLock lock(mutex_);
  throwIfDisposed();
  return cancellationRequested_;
}

void TLCancellationToken::cancel() {
  std::vector<std::shared_ptr<TLCancellationTokenRegistration>> registrations;
  {
    platform::MutexLock lock(mutex_);
    throwIfDisposed();
    // A second cancel returns without notifying anyone again.
    if (cancellationRequested_) return;
    // Bumped before the flag is set, so a pending timer finds a changed generation and does
    // nothing.
    withdrawDelayedCancellation();
    cancellationRequested_ = true;
    registrations = registrations_;
  }
  // Called outside the lock, since observers may call back into this token.
  notifyAll(registrations);
}

void TLCancellationToken::notifyAll(
    const std::vector<std::shared_ptr<TLCancellationTokenRegistration>>& registrations) {
  // One observer's failure must not keep the others from hearing of the cancellation.
  std::exception_ptr firstFailure;
  for (const auto& registration : registrations) {
    try {
      registration->notifyDelegate();
    } catch (...) {
      // Keeps only the first failure; later ones are dropped after their observer has run.
      if (!firstFailure) firstFailure = std::current_exception();
    }
  }
  if (firstFailure) std::rethrow_exception(firstFailure);
}

void TLCancellationToken::cancelAfterDelay(int millis) {
  {
    platform::MutexLock lock(mutex_);
    throwIfDisposed();
  }
  if (millis < -1) platform::Exception::raise(platform::Exception::kInvalidArgument, "Delay must be >= -1");
  // The disposed check above runs before this, so a zero delay on a disposed token raises rather
  // than cancels.
  if (millis == 0) {
    cancel();
    return;
  }
  std::uint64_t generation = 0;
  {
    platform::MutexLock lock(mutex_);
    throwIfDisposed();
    // Any earlier timer is withdrawn even when this call then returns, which is what makes -1 a
    // pure withdrawal.
    withdrawDelayedCancellation();
    if (millis == -1 || cancellationRequested_) return;
    // Example: from 0, a 500 ms delay bumps to 1 and captures 1; a 100 ms delay then bumps to 2,
    // so the first timer fires with 1, sees 2 and returns.
    generation = delayedCancellation_;
  }
  // A weak capture: a pending timer neither keeps the token alive nor fires once it is gone.
  currentRunLoopQueue()->after(std::chrono::milliseconds(millis), [weak = weak_from_this(), generation] {
    if (auto token = weak.lock()) token->fireDelayedCancellation(generation);
  });
}

void TLCancellationToken::fireDelayedCancellation(std::uint64_t generation) {
  std::vector<std::shared_ptr<TLCancellationTokenRegistration>> registrations;
  {
    platform::MutexLock lock(mutex_);
    // Nobody waits for this cancellation to raise to: a token disposed or cancelled meanwhile is let go.
    if (disposed_ || cancellationRequested_ || generation != delayedCancellation_) return;
    cancellationRequested_ = true;
    registrations = registrations_;
  }
  try {
    notifyAll(registrations);
  } catch (...) {
    // Runs on a queue with no caller to receive the exception, so it is logged instead.
    tl_detail::logCaughtException(platform::Exception::fromCurrent());
  }
}

std::shared_ptr<TLCancellationTokenRegistration> TLCancellationToken::registerCancellationObserverWithBlock(
    std::function<void()> block) {
  // Made before the lock is taken; shared_from_this requires the token to be owned by a
  // shared_ptr.
  auto registration =
      TLCancellationTokenRegistration::registrationWithToken(shared_from_this(), std::move(block));
  platform::MutexLock lock(mutex_);
  registrations_.push_back(registration);
  return registration;
}

void TLCancellationToken::unregisterRegistration(
    const std::shared_ptr<TLCancellationTokenRegistration>& registration) {
  platform::MutexLock lock(mutex_);
  // Unlike removeRegistration, this raises on a disposed token.
  throwIfDisposed();
  std::erase(registrations_, registration);
}

void TLCancellationToken::removeRegistration(const TLCancellationTokenRegistration* registration) {
  platform::MutexLock lock(mutex_);
  std::erase_if(registrations_, [registration](const auto& held) { return held.get() == registration; });
}

void TLCancellationToken::dispose() {
  std::vector<std::shared_ptr<TLCancellationTokenRegistration>> registrations;
  {
    platform::MutexLock lock(mutex_);
    if (disposed_) return;
    disposed_ = true;
    // Moved out under the lock; clear() then guarantees the moved-from vector is empty.
    registrations = std::move(registrations_);
    registrations_.clear();
  }
  // Outside the lock because each registration's dispose calls removeRegistration, which takes
  // this mutex again.
  for (const auto& registration : registrations) registration->dispose();
}
