/*
 * Connects the SDK to the application's lifecycle and to URLs opened from outside. A process-wide
 * Shared record, guarded by its mutex, holds the singleton and a one-shot launch observer. load
 * registers that observer, and the launch data it receives sets the source application.
 * sharedInstance creates the delegate and subscribes it to background and become-active
 * notifications through weak pointers. The delegate keeps at most one pending bridge request and
 * its completion under mutex_. Opening a request's URL, a reply URL, a failed open or a genuine
 * return to the foreground ends that request, and completions are always called outside the lock.
 */
#include "platformkit/PZApplicationDelegate.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/UTF8.h"
#include "platform/uikit/ApplicationLoop.h"
#include "platformkit/PZError.h"
#include "platformkit/PZProfile.h"
#include "platformkit/PZSettings.h"
#include "platformkit/appevents/PZAppEvents.h"
#include "platformkit/appevents/PZTaskletsMeasurementEventListener.h"
#include "platformkit/appevents/PZTimeSpentData.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZURL.h"
#include "platformkit/internal/PZUtility.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/token/PZAccessTokenCaching.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

namespace {

struct Shared {
  platform::Mutex mutex;
  std::shared_ptr<PZApplicationDelegate> instance GUARDED_BY(mutex);
  std::shared_ptr<platform::NotificationCenter::Observer> launchObserver GUARDED_BY(mutex);
};

Shared& shared() {
  // Allocated and never freed, so the state stays usable even while static objects are being
  // destroyed at exit.
  static auto* state = new Shared;
  return *state;
}

const std::string* stringAt(const Dictionary& dictionary, const char* key) {
  const Value* value = dictionary.find(key);
  return value ? value->string() : nullptr;
}

std::optional<std::string> optionalString(const Value* value) {
  return value && value->string() ? std::optional<std::string>(*value->string()) : std::nullopt;
}

}  // namespace

void PZApplicationDelegate::load() {
  auto& state = shared();
  platform::MutexLock lock(state.mutex);
  // Repeated calls do nothing while an observer is registered.
  if (state.launchObserver) return;
  state.launchObserver = platform::NotificationCenter::defaultCenter().addObserverForName(
      platform::ApplicationLoop::kDidFinishLaunchingNotification,
      [](const platform::NotificationCenter::Notification& note) {
        initializeWithLaunchData(note.userInfo);
      });
}

void PZApplicationDelegate::initializeWithLaunchData(const Dictionary& launchOptions) {
  // The returned listener is discarded; the call is made only for what obtaining the default
  // listener does.
  PZTaskletsMeasurementEventListener::defaultListener();
  PZTimeSpentData::setSourceApplication(
      optionalString(launchOptions.find(platform::ApplicationLoop::kLaunchOptionsSourceApplicationKey)),
      optionalString(launchOptions.find(platform::ApplicationLoop::kLaunchOptionsURLKey)).value_or(""));
  PZTimeSpentData::registerAutoResetSourceApplication();
  std::shared_ptr<platform::NotificationCenter::Observer> observer;
  {
    auto& state = shared();
    platform::MutexLock lock(state.mutex);
    // The slot is emptied, so a later load() would register a fresh observer.
    observer = std::move(state.launchObserver);
  }
  // Runs once: the observer is gone after the first launch notification.
  if (observer) platform::NotificationCenter::defaultCenter().removeObserver(observer);
}

std::shared_ptr<PZApplicationDelegate> PZApplicationDelegate::sharedInstance() {
  load();
  std::shared_ptr<PZApplicationDelegate> made;
  {
    auto& state = shared();
    platform::MutexLock lock(state.mutex);
    // An existing instance is returned as is; only the caller that creates it runs start.
    if (state.instance) return state.instance;
    made = std::make_shared<PZApplicationDelegate>(Token{});
    state.instance = made;
  }
  // start runs after a shared_ptr owns the object, because it takes weak_from_this, and it runs
  // outside the shared mutex.
  made->start();
  return made;
}

std::string PZApplicationDelegate::didBecomeActiveNotificationName() {
  return pzKey(".sdk.PZApplicationDidBecomeActiveNotification");
}

void PZApplicationDelegate::reset() {
  std::shared_ptr<PZApplicationDelegate> instance;
  std::shared_ptr<platform::NotificationCenter::Observer> observer;
  {
    auto& state = shared();
    platform::MutexLock lock(state.mutex);
    // Both are moved out so that releasing the instance, whose destructor removes its own
    // observers, and removing the launch observer happen without the mutex held.
    instance = std::move(state.instance);
    observer = std::move(state.launchObserver);
  }
  if (observer) platform::NotificationCenter::defaultCenter().removeObserver(observer);
}

PZApplicationDelegate::PZApplicationDelegate(Token) {}

void PZApplicationDelegate::start() {
  // The observers hold only weak pointers, so they never keep the delegate alive; the destructor
  // removes them.
  const std::weak_ptr<PZApplicationDelegate> weak = weak_from_this();
  auto& center = platform::NotificationCenter::defaultCenter();
  observers_.push_back(center.addObserverForName(platform::ApplicationLoop::kDidEnterBackgroundNotification,
                                                 [weak](const platform::NotificationCenter::Notification&) {
                                                   if (auto self = weak.lock())
                                                     self->applicationDidEnterBackground();
                                                 }));
  observers_.push_back(
      center.addObserverForName(platform::ApplicationLoop::kDidBecomeActiveNotification,
                                [weak](const platform::NotificationCenter::Notification& note) {
                                  if (auto self = weak.lock()) self->applicationDidBecomeActive(note.object);
                                }));
}

PZApplicationDelegate::~PZApplicationDelegate() {
  for (const auto& observer : observers_)
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
}

bool PZApplicationDelegate::applicationDidFinishLaunchingWithOptions(platform::Application&,
                                                                     const std::optional<Dictionary>&) {
  // The cached profile and access token, or null when there is no token cache, become current on
  // launch.
  PZProfile::setCurrentProfile(PZProfile::fetchCachedProfile());
  const auto cache = PZSettings::accessTokenCache();
  PZAccessToken::setCurrentAccessToken(cache ? cache->fetchAccessToken() : nullptr);
  // There is no login manager in this application to hand a launch URL to.
  return false;
}

bool PZApplicationDelegate::applicationOpenURL(platform::Application&, const std::string& url,
                                               const Value& sourceApplication, const Value&) {
  // The source application must be nil or a string; any other value raises instead of being
  // recorded.
  if (!sourceApplication.isNil() && !sourceApplication.string())
    platform::Exception::raise(platform::Exception::kInvalidArgument, kSourceApplicationNotStringReason);
  PZTimeSpentData::setSourceApplication(optionalString(&sourceApplication), url);
  // A URL taken as a bridge reply is claimed and is not logged as an app link.
  if (handleBridgeAPIResponseURL(url, optionalString(&sourceApplication))) return true;
  logIfAppLinkEvent(url);
  return false;
}

void PZApplicationDelegate::applicationDidEnterBackground() {
  platform::MutexLock lock(mutex_);
  active_ = false;
  // Entering the background clears the expectation, so the next become-active counts as a real
  // return.
  expectingBackground_ = false;
}

void PZApplicationDelegate::applicationDidBecomeActive(const Value&) {
  {
    platform::MutexLock lock(mutex_);
    // After openURL the first become-active is ignored: it neither cancels the pending request nor
    // posts the notification.
    if (expectingBackground_) return;
    active_ = true;
  }
  // A pending bridge request that has had no reply by the time the application is truly active
  // again is reported as cancelled.
  cancelBridgeRequest();
  platform::NotificationCenter::defaultCenter().postNotificationName(didBecomeActiveNotificationName());
}

void PZApplicationDelegate::openURL(const std::string& url, std::function<void(bool)> handler) {
  {
    platform::MutexLock lock(mutex_);
    expectingBackground_ = true;
  }
  // Never inside the application's own open-URL hook: the system opens it on a later turn of the loop.
  const std::weak_ptr<PZApplicationDelegate> weak = weak_from_this();
  platform::DispatchQueue::main()->async([weak, url, handler = std::move(handler)] {
    const bool opened = platform::Application::sharedApplication()->openURL(url);
    // No other application came up, so the next become-active is not the return from one.
    if (auto self = weak.lock(); self && !opened) {
      platform::MutexLock lock(self->mutex_);
      self->expectingBackground_ = false;
    }
    if (handler) handler(opened);
  });
}

void PZApplicationDelegate::openBridgeAPIRequest(std::shared_ptr<const PZBridgeAPIRequest> request,
                                                 BridgeCompletion completion) {
  // A null request is ignored and its completion is never called.
  if (!request) return;
  std::shared_ptr<platform::Error> error;
  const auto url = request->requestURL(&error);
  // If the request cannot build its URL, the caller hears at once with the error, and any pending
  // request is left untouched.
  if (!url) {
    if (completion) completion(PZBridgeAPIResponse::bridgeAPIResponseWithRequest(request, error));
    return;
  }
  std::shared_ptr<const PZBridgeAPIRequest> replaced;
  BridgeCompletion replacedCompletion;
  {
    platform::MutexLock lock(mutex_);
    replaced = std::exchange(pendingRequest_, request);
    replacedCompletion = std::exchange(pendingRequestCompletionBlock_, completion);
  }
  // A request that a newer one replaces will get no reply: its caller hears that it was cancelled.
  if (replaced && replacedCompletion)
    replacedCompletion(PZBridgeAPIResponse::bridgeAPIResponseCancelledWithRequest(replaced));
  const std::weak_ptr<PZApplicationDelegate> weak = weak_from_this();
  // Only a failed open is handled here; after a successful one the request waits for a reply URL
  // or for become-active to cancel it.
  openURL(*url, [weak, request](bool opened) {
    const auto self = weak.lock();
    if (opened || !self) return;
    BridgeCompletion pending;
    {
      platform::MutexLock lock(self->mutex_);
      // Only this request's own failure clears it: a newer request may be pending by now.
      if (self->pendingRequest_ != request) return;
      self->pendingRequest_ = nullptr;
      pending = std::exchange(self->pendingRequestCompletionBlock_, nullptr);
    }
    if (!pending) return;
    // Both http and https schemes count as the browser case; any other scheme is treated as an app
    // that is too old.
    const bool browser = request->scheme().starts_with("http");
    pending(PZBridgeAPIResponse::bridgeAPIResponseWithRequest(
        request,
        PZError::errorWithCode(
            browser ? PZError::kBrowserUnavailable : PZError::kAppVersionUnsupported,
            std::string(browser ? "the app switch failed because the browser is unavailable"
                                : "the app switch failed because the destination app is out of date"))));
  });
}

// Only a reply that opens and parses for the pending request, or that reports its failure, ends it; a
// reply refused as forged or as another request's leaves it waiting for its own reply or cancellation.
bool PZApplicationDelegate::handleBridgeAPIResponseURL(const std::string& url,
                                                       const std::optional<std::string>& sourceApplication) {
  const auto parsed = PZURL::parse(url);
  // Only URLs whose scheme is the app's own and whose host is "bridge", compared
  // case-insensitively, are taken as replies.
  if (!parsed ||
      platform::asciiLowercase(parsed->scheme) !=
          platform::asciiLowercase(PZInternalUtility::appURLScheme()) ||
      platform::asciiLowercase(parsed->host) != "bridge")
    return false;
  std::shared_ptr<const PZBridgeAPIRequest> request;
  BridgeCompletion completion;
  {
    platform::MutexLock lock(mutex_);
    request = pendingRequest_;
    completion = pendingRequestCompletionBlock_;
  }
  // With nothing pending the URL is not claimed, so the caller goes on to log it as an app link.
  if (!request) return false;
  std::shared_ptr<const PZBridgeAPIResponse> response;
  // Parsing happens outside the lock, so the pending request is checked again below before it is
  // cleared.
  if (completion) {
    std::shared_ptr<platform::Error> error;
    response = PZBridgeAPIResponse::bridgeAPIResponseWithRequest(request, url, sourceApplication, &error);
    if (!response && !error) return false;
    if (!response) response = PZBridgeAPIResponse::bridgeAPIResponseWithRequest(request, error);
  }
  {
    platform::MutexLock lock(mutex_);
    // A newer request replaced this one while the reply was parsed: the URL is still claimed, but
    // no completion is called and the newer request stays pending.
    if (pendingRequest_ != request) return true;
    pendingRequest_ = nullptr;
    pendingRequestCompletionBlock_ = nullptr;
  }
  if (completion) completion(response);
  return true;
}

void PZApplicationDelegate::cancelBridgeRequest() {
  std::shared_ptr<const PZBridgeAPIRequest> request;
  BridgeCompletion completion;
  {
    platform::MutexLock lock(mutex_);
    request = std::exchange(pendingRequest_, nullptr);
    completion = std::exchange(pendingRequestCompletionBlock_, nullptr);
  }
  // The completion runs only when both a request and a completion were pending.
  if (request && completion) completion(PZBridgeAPIResponse::bridgeAPIResponseCancelledWithRequest(request));
}

bool PZApplicationDelegate::isActive() const {
  platform::MutexLock lock(mutex_);
  return active_;
}

// The app-link data comes from whatever application opened us: anything that is not an object with the
// expected string fields is ignored rather than trusted.
void PZApplicationDelegate::logIfAppLinkEvent(const std::string& url) {
  const auto opened = PZURL::parse(url);
  if (!opened) return;
  const Dictionary query = PZUtility::dictionaryWithQueryString(opened->query);
  // Without a string al_applink_data parameter the URL is not an app-link open and nothing is
  // logged.
  const std::string* data = stringAt(query, "al_applink_data");
  if (!data) return;
  const Value parsed = PZInternalUtility::objectForJSONString(*data, nullptr);
  const Dictionary* appLink = parsed.dictionary();
  if (!appLink) return;
  const Value* target = appLink->find("target_url");
  const Value* referer = appLink->find("referer_data");
  // A target_url that is not a string, or referer_data that is not an object, drops the whole
  // event.
  if ((target && !target->string()) || (referer && !referer->dictionary())) return;
  Dictionary parameters;
  if (target) {
    // A target URL that fails to parse adds no target fields, but the event is still logged with
    // the input URL.
    if (const auto targetURL = PZURL::parse(*target->string())) {
      parameters.set("targetURL", targetURL->absoluteString);
      if (!targetURL->host.empty()) parameters.set("targetURLHost", targetURL->host);
    }
  }
  if (referer) {
    const Dictionary& referral = *referer->dictionary();
    if (const std::string* value = stringAt(referral, "target_url"))
      parameters.set("referralTargetURL", *value);
    if (const std::string* value = stringAt(referral, "url")) parameters.set("referralURL", *value);
    if (const std::string* value = stringAt(referral, "app_name")) parameters.set("referralAppName", *value);
  }
  parameters.set("inputURL", opened->absoluteString);
  parameters.set("inputURLScheme", opened->scheme);
  PZAppEvents::logImplicitEvent("pz_al_inbound", std::nullopt, parameters, nullptr);
}

}  // namespace platformkit
