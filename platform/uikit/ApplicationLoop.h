#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/uikit/ApplicationDelegate.h"
#include "platform/uikit/ClassRegistry.h"
#include "platform/uikit/Window.h"

namespace platform {

// The application's life on the main thread: makes the delegate by class name, sets up the window from
// the main storyboard, runs the launch hook, moves through the life-cycle states (telling the delegate,
// then posting the notification), delivers URLs and runs the main run loop. Tests drive the same steps.
class ApplicationLoop {
 public:
  using DelegateFactory = std::function<std::shared_ptr<ApplicationDelegate>()>;
  enum class State { kNotLaunched, kInactive, kActive, kBackground, kTerminated };

  static constexpr const char* kDidFinishLaunchingNotification =
      "UIApplicationDidFinishLaunchingNotification";
  static constexpr const char* kDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
  static constexpr const char* kWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
  static constexpr const char* kDidEnterBackgroundNotification =
      "UIApplicationDidEnterBackgroundNotification";
  static constexpr const char* kWillEnterForegroundNotification =
      "UIApplicationWillEnterForegroundNotification";
  static constexpr const char* kWillTerminateNotification = "UIApplicationWillTerminateNotification";
  // Launch-option keys; did-finish-launching carries the options as its user info.
  static constexpr const char* kLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
  static constexpr const char* kLaunchOptionsSourceApplicationKey =
      "UIApplicationLaunchOptionsSourceApplicationKey";
  static constexpr const char* kLaunchOptionsAnnotationKey = "UIApplicationLaunchOptionsAnnotationKey";
  // The information dictionary's key naming the main storyboard.
  static constexpr const char* kMainStoryboardKey = "UIMainStoryboardFile";

  template <class T>
  static void registerDelegateClass(const std::string& name) {
    ClassRegistry<DelegateFactory>::shared().add(name, [] { return Responder::make<T>(); });
  }

  // A delegate class name that is not registered raises NSInvalidArgumentException.
  explicit ApplicationLoop(const std::string& delegateClassName, std::shared_ptr<Bundle> bundle = nullptr);
  ApplicationLoop(const ApplicationLoop&) = delete;
  ApplicationLoop& operator=(const ApplicationLoop&) = delete;

  const std::shared_ptr<ApplicationDelegate>& delegate() const { return delegate_; }
  std::shared_ptr<Window> window() const { return delegate_->window(); }
  Application& application() const { return *application_; }
  State state() const { return state_; }

  // Window and root controller from the main storyboard, the launch hook, did-finish-launching, then the
  // window is shown. Returns the hook's answer.
  bool launch(std::optional<Dictionary> launchOptions = std::nullopt);
  void becomeActive();
  void resignActive();
  void enterBackground();
  void enterForeground();
  // From any running state: resigns and enters the background first, as a quitting application does.
  void terminate();
  bool openURL(const std::string& url, const std::optional<std::string>& sourceApplication = std::nullopt,
               const Value& annotation = {});

  // Runs the main run loop until it is stopped.
  void run();

 private:
  std::shared_ptr<Bundle> bundle_;
  std::shared_ptr<Application> application_;
  std::shared_ptr<ApplicationDelegate> delegate_;
  State state_ = State::kNotLaunched;
};

}  // namespace platform
