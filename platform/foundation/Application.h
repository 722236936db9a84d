#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

namespace platform {

// The running application as the system sees it: the badge on its icon, the status bar's network activity
// indicator, and the system's open-URL and can-open-URL services, which here record what was asked and
// answer as a test scripts them.
class Application {
 public:
  using URLAnswer = std::function<bool(const std::string& url)>;

  static std::shared_ptr<Application> sharedApplication();

  long long applicationIconBadgeNumber() const { return badgeNumber_.load(); }
  void setApplicationIconBadgeNumber(long long number) { badgeNumber_.store(number); }

  bool isNetworkActivityIndicatorVisible() const { return networkActivityIndicatorVisible_.load(); }
  void setNetworkActivityIndicatorVisible(bool visible) { networkActivityIndicatorVisible_.store(visible); }

  // Hands the URL to the system; recorded, and answered by the script (no application opens it without one).
  bool openURL(const std::string& url) EXCLUDES(mutex_);
  bool canOpenURL(const std::string& url) EXCLUDES(mutex_);
  std::vector<std::string> openedURLs() const EXCLUDES(mutex_);
  // The script is called outside the lock, so it may itself open URLs or deliver one back.
  void setOpenURLAnswer(URLAnswer answer) EXCLUDES(mutex_);
  void setCanOpenURLAnswer(URLAnswer answer) EXCLUDES(mutex_);
  // Forgets what was opened and the scripts.
  void resetURLHandling() EXCLUDES(mutex_);

 private:
  std::atomic<long long> badgeNumber_ = 0;
  std::atomic<bool> networkActivityIndicatorVisible_ = false;
  mutable Mutex mutex_;
  std::vector<std::string> opened_ GUARDED_BY(mutex_);
  URLAnswer openAnswer_ GUARDED_BY(mutex_);
  URLAnswer canOpenAnswer_ GUARDED_BY(mutex_);
};

}  // namespace platform
