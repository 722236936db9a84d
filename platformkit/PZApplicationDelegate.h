#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Application.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/foundation/Value.h"
#include "platformkit/bridge/PZBridgeAPIRequest.h"
#include "platformkit/bridge/PZBridgeAPIResponse.h"

namespace platformkit {

// The kit's road into the application's life: the application's launch and open-URL hooks call it, and it
// follows become-active and enter-background itself. It restores the cached profile and token at launch
// and logs app-link arrivals as app events. It keeps the one bridge request waiting for its reply.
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

  using BridgeCompletion = std::function<void(std::shared_ptr<const PZBridgeAPIResponse>)>;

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
  // Opens the request's URL and keeps the request until its reply, its cancellation on the next
  // become-active, a failed app switch or the next request; the completion is called once in every case.
  // There is no in-app browser here, so web dialogs open through the system too.
  void openBridgeAPIRequest(std::shared_ptr<const PZBridgeAPIRequest> request, BridgeCompletion completion);
  bool isActive() const EXCLUDES(mutex_);

 private:
  static void initializeWithLaunchData(const platform::Dictionary& launchOptions);
  void start();
  void logIfAppLinkEvent(const std::string& url);
  bool handleBridgeAPIResponseURL(const std::string& url,
                                  const std::optional<std::string>& sourceApplication);
  void cancelBridgeRequest();

  // constant after start()
  std::vector<std::shared_ptr<platform::NotificationCenter::Observer>> observers_;

  mutable platform::Mutex mutex_;
  bool expectingBackground_ GUARDED_BY(mutex_) = false;
  bool active_ GUARDED_BY(mutex_) = false;
  std::shared_ptr<const PZBridgeAPIRequest> pendingRequest_ GUARDED_BY(mutex_);
  BridgeCompletion pendingRequestCompletionBlock_ GUARDED_BY(mutex_);
};

}  // namespace platformkit
