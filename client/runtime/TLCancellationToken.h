#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TLCancellationTokenRegistration;

// Carries a request to cancel along a chain of tasks; observers registered on it run when cancellation is
// requested. Controlled by its TLCancellationTokenSource.
class TLCancellationToken : public std::enable_shared_from_this<TLCancellationToken> {
 public:
  // Each raises "Object already disposed" once the token is disposed.
  bool isCancellationRequested() const;
  void cancel();
  // In milliseconds: 0 cancels now; -1 only withdraws a pending delayed cancellation; below -1 raises.
  void cancelAfterDelay(int millis);
  void unregisterRegistration(const std::shared_ptr<TLCancellationTokenRegistration>& registration);

  // The block is not called when cancellation was already requested.
  std::shared_ptr<TLCancellationTokenRegistration> registerCancellationObserverWithBlock(
      std::function<void()> block);

  // Drops every registration; afterwards observers are never called.
  void dispose();

 private:
  void throwIfDisposed() const;
  void withdrawDelayedCancellation() { ++delayedCancellation_; }
  void fireDelayedCancellation(std::uint64_t generation);

  bool cancellationRequested_ = false;
  bool disposed_ = false;
  std::vector<std::shared_ptr<TLCancellationTokenRegistration>> registrations_;
  mutable std::recursive_mutex lock_;
  // Bumped to withdraw a scheduled cancellation: one that fires with an older number does nothing.
  std::uint64_t delayedCancellation_ = 0;
};
