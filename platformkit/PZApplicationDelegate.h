#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Application.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/foundation/Value.h"

namespace platformkit {

// The kit's road into the application's life: the application's launch and open-URL hooks call it, and it
// follows become-active and enter-background itself. It restores the cached profile and token at launch
// and logs app-link arrivals as app events.
class PZApplicationDelegate : public std::enable_shared_from_this<PZApplicationDelegate> {
  struct Token {};

 public:
  static constexpr const char* kSourceApplicationNotStringReason =
      "Expected 'sourceApplication' to be NSString. Please verify you are passing in 'sourceApplication' "
      "from "
      "your app delegate (not the UIApplication* parameter). If your app delegate implements iOS 9's "
      "application:openURL:options:, you should pass in "
      "options[UIApplicationOpenURLOptionsSourceApplicationKey]. ";

  // Arranges the one-time launch step; the shared instance does it too, so calling it is optional.
  static void load();
  static std::shared_ptr<PZApplicationDelegate> sharedInstance();
  static std::string didBecomeActiveNotificationName();
  // A new process: the instance and the launch observer go.
  static void reset();

  explicit PZApplicationDelegate(Token);
  ~PZApplicationDelegate();
  PZApplicationDelegate(const PZApplicationDelegate&) = delete;
  PZApplicationDelegate& operator=(const PZApplicationDelegate&) = delete;

  bool applicationDidFinishLaunchingWithOptions(platform::Application& application,
                                                const std::optional<platform::Dictionary>& launchOptions);
  // A source application that is neither absent nor a string raises NSInvalidArgumentException.
  bool applicationOpenURL(platform::Application& application, const std::string& url,
                          const platform::Value& sourceApplication, const platform::Value& annotation);
  void applicationDidEnterBackground();
  void applicationDidBecomeActive(const platform::Value& object);
  // Opens the URL through the system on the main queue, expecting to leave for another application.
  void openURL(const std::string& url, std::function<void(bool)> handler);
  bool isActive() const EXCLUDES(mutex_);

 private:
  static void initializeWithLaunchData(const platform::Dictionary& launchOptions);
  void start();
  void logIfAppLinkEvent(const std::string& url);

  // constant after start()
  std::vector<std::shared_ptr<platform::NotificationCenter::Observer>> observers_;

  mutable platform::Mutex mutex_;
  bool expectingBackground_ GUARDED_BY(mutex_) = false;
  bool active_ GUARDED_BY(mutex_) = false;
};

}  // namespace platformkit
