/*
 * Drives one application through its life. The constructor makes the delegate from the class
 * registry. launch builds the window from the storyboard named in the bundle's information
 * dictionary and runs the launch hook. Each state method checks the current state, sets the new
 * one, calls the delegate hook, then posts the matching notification on the default center. Each
 * state method acts only from its allowed starting state, so repeated or out-of-order calls do
 * nothing; enterBackground and terminate step through the earlier transitions themselves.
 */
#include "platform/uikit/ApplicationLoop.h"

#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/Storyboard.h"

namespace platform {
namespace {

void post(const char* name) {
  NotificationCenter::defaultCenter().postNotificationName(name);
}

}  // namespace

ApplicationLoop::ApplicationLoop(const std::string& delegateClassName, std::shared_ptr<Bundle> bundle)
    : bundle_(bundle ? std::move(bundle) : Bundle::mainBundle()),
      application_(Application::sharedApplication()) {
  auto factory = ClassRegistry<DelegateFactory>::shared().find(delegateClassName);
  if (!factory) {
    Exception::raise(Exception::kInvalidArgument,
                     "Unable to instantiate the UIApplication delegate instance. No class named " +
                         delegateClassName + " is loaded.");
  }
  delegate_ = (*factory)();
}

bool ApplicationLoop::launch(std::optional<Dictionary> launchOptions) {
  // A second launch returns false without running the hook again.
  if (state_ != State::kNotLaunched) return false;
  std::shared_ptr<Window> window;
  // Without a string storyboard name no window is made here; the delegate may still set one in its
  // hook, and the show step below picks that up.
  if (const Value* name = bundle_ ? bundle_->infoDictionary().find(kMainStoryboardKey) : nullptr;
      name && name->isString()) {
    auto storyboard = Storyboard::storyboardWithName(*name->string(), bundle_);
    window = Responder::make<Window>(Screen::mainScreen().bounds());
    delegate_->setWindow(window);
    window->setRootViewController(storyboard->instantiateInitialViewController());
  }
  // The state becomes inactive before the hook runs, so the delegate already sees a launched
  // application.
  state_ = State::kInactive;
  const bool answer = delegate_->applicationDidFinishLaunchingWithOptions(*application_, launchOptions);
  NotificationCenter::defaultCenter().postNotificationName(kDidFinishLaunchingNotification, Value(),
                                                           launchOptions.value_or(Dictionary()));
  // The delegate's window is read after the hook, so a window the hook set or replaced is the one
  // shown.
  if (auto shown = delegate_->window()) shown->makeKeyAndVisible();
  return answer;
}

void ApplicationLoop::becomeActive() {
  if (state_ != State::kInactive) return;
  state_ = State::kActive;
  delegate_->applicationDidBecomeActive(*application_);
  post(kDidBecomeActiveNotification);
}

void ApplicationLoop::resignActive() {
  if (state_ != State::kActive) return;
  state_ = State::kInactive;
  delegate_->applicationWillResignActive(*application_);
  post(kWillResignActiveNotification);
}

void ApplicationLoop::enterBackground() {
  // From active it resigns first, so the delegate gets will-resign before did-enter-background;
  // from background or not launched the next check stops it.
  if (state_ == State::kActive) resignActive();
  if (state_ != State::kInactive) return;
  state_ = State::kBackground;
  delegate_->applicationDidEnterBackground(*application_);
  post(kDidEnterBackgroundNotification);
}

void ApplicationLoop::enterForeground() {
  if (state_ != State::kBackground) return;
  state_ = State::kInactive;
  delegate_->applicationWillEnterForeground(*application_);
  post(kWillEnterForegroundNotification);
}

void ApplicationLoop::terminate() {
  if (state_ == State::kNotLaunched || state_ == State::kTerminated) return;
  // Active or inactive passes through resign and background; when already in the background,
  // enterBackground returns at once and termination follows directly.
  enterBackground();
  state_ = State::kTerminated;
  delegate_->applicationWillTerminate(*application_);
  post(kWillTerminateNotification);
}

bool ApplicationLoop::openURL(const std::string& url, const std::optional<std::string>& sourceApplication,
                              const Value& annotation) {
  // There is no state check, so a URL reaches the delegate in any state, even before launch.
  return delegate_->applicationOpenURL(*application_, url, sourceApplication, annotation);
}

void ApplicationLoop::run() {
  MainRunLoop::run();
}

}  // namespace platform
