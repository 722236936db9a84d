#pragma once

#include <atomic>
#include <memory>

namespace platform {

// The running application as the system sees it; for now only the badge on its icon.
class Application {
 public:
  static std::shared_ptr<Application> sharedApplication();

  long long applicationIconBadgeNumber() const { return badgeNumber_.load(); }
  void setApplicationIconBadgeNumber(long long number) { badgeNumber_.store(number); }

 private:
  std::atomic<long long> badgeNumber_ = 0;
};

}  // namespace platform
