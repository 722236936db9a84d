#pragma once

#include <atomic>
#include <memory>

namespace platform {

// The running application as the system sees it: the badge on its icon and the status bar's network
// activity indicator.
class Application {
 public:
  static std::shared_ptr<Application> sharedApplication();

  long long applicationIconBadgeNumber() const { return badgeNumber_.load(); }
  void setApplicationIconBadgeNumber(long long number) { badgeNumber_.store(number); }

  bool isNetworkActivityIndicatorVisible() const { return networkActivityIndicatorVisible_.load(); }
  void setNetworkActivityIndicatorVisible(bool visible) { networkActivityIndicatorVisible_.store(visible); }

 private:
  std::atomic<long long> badgeNumber_ = 0;
  std::atomic<bool> networkActivityIndicatorVisible_ = false;
};

}  // namespace platform
