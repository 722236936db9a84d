#include "client/runtime/TLCancellationToken.h"

#include <algorithm>
#include <chrono>

#include "client/runtime/TLCancellationTokenRegistration.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"

void TLCancellationToken::throwIfDisposed() const {
  if (disposed_)
    platform::Exception::raise(platform::Exception::kInternalInconsistency, "Object already disposed");
}

bool TLCancellationToken::isCancellationRequested() const {
  std::lock_guard lock(lock_);
  throwIfDisposed();
  return cancellationRequested_;
}

void TLCancellationToken::cancel() {
  std::vector<std::shared_ptr<TLCancellationTokenRegistration>> registrations;
  {
    std::lock_guard lock(lock_);
    throwIfDisposed();
    if (cancellationRequested_) return;
    withdrawDelayedCancellation();
    cancellationRequested_ = true;
    registrations = registrations_;
  }
  for (const auto& registration : registrations) registration->notifyDelegate();
}

void TLCancellationToken::cancelAfterDelay(int millis) {
  {
    std::lock_guard lock(lock_);
    throwIfDisposed();
  }
  if (millis < -1) platform::Exception::raise(platform::Exception::kInvalidArgument, "Delay must be >= -1");
  if (millis == 0) {
    cancel();
    return;
  }
  std::lock_guard lock(lock_);
  throwIfDisposed();
  withdrawDelayedCancellation();
  if (millis == -1 || cancellationRequested_) return;
  platform::DispatchQueue::global()->after(std::chrono::milliseconds(millis),
                                           [weak = weak_from_this(), generation = delayedCancellation_] {
                                             if (auto token = weak.lock())
                                               token->fireDelayedCancellation(generation);
                                           });
}

void TLCancellationToken::fireDelayedCancellation(std::uint64_t generation) {
  {
    std::lock_guard lock(lock_);
    // A token disposed meanwhile is let go quietly: raising here would stop the program on a pool thread.
    if (disposed_ || generation != delayedCancellation_) return;
  }
  cancel();
}

std::shared_ptr<TLCancellationTokenRegistration> TLCancellationToken::registerCancellationObserverWithBlock(
    std::function<void()> block) {
  std::lock_guard lock(lock_);
  auto registration =
      TLCancellationTokenRegistration::registrationWithToken(shared_from_this(), std::move(block));
  registrations_.push_back(registration);
  return registration;
}

void TLCancellationToken::unregisterRegistration(
    const std::shared_ptr<TLCancellationTokenRegistration>& registration) {
  std::lock_guard lock(lock_);
  throwIfDisposed();
  std::erase(registrations_, registration);
}

void TLCancellationToken::dispose() {
  std::lock_guard lock(lock_);
  if (disposed_) return;
  auto registrations = std::move(registrations_);
  registrations_.clear();
  for (const auto& registration : registrations) registration->dispose();
  disposed_ = true;
}
