#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

class TLCancellationTokenRegistration;
class TLCancellationTokenSource;

// Carries a request to cancel along a chain of tasks; observers registered on it run when cancellation is
// requested. Made and controlled by its TLCancellationTokenSource.
//
// Locking: the token's mutex guards its flags and registrations only; observers run after it is released,
// and a registration's own mutex is never taken while the token's is held.
class TLCancellationToken : public std::enable_shared_from_this<TLCancellationToken> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  explicit TLCancellationToken(Passkey) {}

  // Each raises "Object already disposed" once the token is disposed.
  bool isCancellationRequested() const EXCLUDES(mutex_);
  // Every observer is notified, in registration order; the first exception one of them threw then reaches
  // the caller.
  void cancel() EXCLUDES(mutex_);
  // In milliseconds: 0 cancels now; -1 only withdraws a pending delayed cancellation; below -1 raises.
  // The cancellation runs on the calling thread's run loop: the main queue's from the main thread, else the
  // queue running the caller, else the default global queue. It does nothing once the token is disposed.
  void cancelAfterDelay(int millis) EXCLUDES(mutex_);
  void unregisterRegistration(const std::shared_ptr<TLCancellationTokenRegistration>& registration)
      EXCLUDES(mutex_);

  // The block is not called when cancellation was already requested.
  std::shared_ptr<TLCancellationTokenRegistration> registerCancellationObserverWithBlock(
      std::function<void()> block) EXCLUDES(mutex_);

  // Drops every registration; afterwards observers are never called.
  void dispose() EXCLUDES(mutex_);

 private:
  friend class TLCancellationTokenSource;
  friend class TLCancellationTokenRegistration;

  static std::shared_ptr<TLCancellationToken> make() {
    return std::make_shared<TLCancellationToken>(Passkey{});
  }

  void throwIfDisposed() const REQUIRES(mutex_);
  void withdrawDelayedCancellation() REQUIRES(mutex_) { ++delayedCancellation_; }
  // Cancels unless disposed or withdrawn meanwhile; an observer's exception is logged.
  void fireDelayedCancellation(std::uint64_t generation) EXCLUDES(mutex_);
  static void notifyAll(const std::vector<std::shared_ptr<TLCancellationTokenRegistration>>& registrations);
  // For a registration that disposes itself: never raises, also on a token disposed meanwhile.
  void removeRegistration(const TLCancellationTokenRegistration* registration) EXCLUDES(mutex_);

  mutable platform::Mutex mutex_;
  // Guarded by mutex_.
  bool cancellationRequested_ GUARDED_BY(mutex_) = false;
  bool disposed_ GUARDED_BY(mutex_) = false;
  std::vector<std::shared_ptr<TLCancellationTokenRegistration>> registrations_ GUARDED_BY(mutex_);
  // Bumped to withdraw a scheduled cancellation: one that fires with an older number does nothing.
  std::uint64_t delayedCancellation_ GUARDED_BY(mutex_) = 0;
};
