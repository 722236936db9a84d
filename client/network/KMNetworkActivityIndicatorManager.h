#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/NotificationCenter.h"

namespace platform {
class DispatchQueue;
}

// Drives the application's network activity indicator from the command runner's notifications: shown while
// a request is in flight, hidden 0.17 s after the last one ends unless another starts in that time.
class KMNetworkActivityIndicatorManager
    : public std::enable_shared_from_this<KMNetworkActivityIndicatorManager> {
  struct Passkey {};

 public:
  static constexpr std::chrono::milliseconds kHideDelay{170};

  // Where the manager's main-thread work and its delayed hide run; the main queue by default, and a
  // hand-driven scheduler in tests.
  struct MainThread {
    std::function<void(std::function<void()>)> async;
    std::function<void(std::chrono::nanoseconds, std::function<void()>)> after;
  };

  KMNetworkActivityIndicatorManager(Passkey, MainThread mainThread);
  ~KMNetworkActivityIndicatorManager();

  // Made once, enabled.
  static std::shared_ptr<KMNetworkActivityIndicatorManager> sharedManager();
  static std::shared_ptr<KMNetworkActivityIndicatorManager> managerWithMainThread(MainThread mainThread);

  void incrementActivityCount();
  void decrementActivityCount();
  std::uint64_t networkActivityCount() const;
  void setNetworkActivityCount(std::uint64_t count);
  bool isNetworkActivityIndicatorVisible() const { return networkActivityCount() != 0; }
  bool isEnabled() const;
  void setEnabled(bool enabled);

 private:
  void observe();
  void changeCount(const std::function<std::uint64_t(std::uint64_t)>& change);
  void _updateNetworkActivityIndicatorVisibilityAfterDelay();
  void _updateNetworkActivityIndicatorVisibility();

  // Constant after construction.
  const MainThread mainThread_;
  const std::shared_ptr<platform::DispatchQueue> networkActivityAccessQueue_;
  std::shared_ptr<platform::NotificationCenter::Observer> willSendObserver_;
  std::shared_ptr<platform::NotificationCenter::Observer> didReceiveObserver_;

  // Touched only on networkActivityAccessQueue_.
  std::uint64_t networkActivityCount_ = 0;
  bool enabled_ = false;
  // Touched only on the main thread: the generation of the pending hide; an older one that fires does
  // nothing.
  std::uint64_t timerGeneration_ = 0;
};
