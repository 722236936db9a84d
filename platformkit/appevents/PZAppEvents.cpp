/*
 * Collects app events into one live batch per access token and application id and sends each batch
 * as a POST to the application's activities path. Class-wide calls reach a lazily made singleton,
 * which validates each event, adds it to the live batch, and hands batches to the main queue for
 * sending once the server configuration is loaded. Batches that cannot be sent are merged back
 * into the live batch or written to disk. Saved batches are picked up again on later logging and
 * on activation. A timer, the event count, a session change and purchases trigger sends, and the
 * state lock `mutex_` is never held across sending or disk work.
 */
#include "platformkit/appevents/PZAppEvents.h"

#include <chrono>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/ThreadInfo.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/ApplicationLoop.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"
#include "platformkit/PZError.h"
#include "platformkit/PZLogger.h"
#include "platformkit/PZServerConfiguration.h"
#include "platformkit/PZServerConfigurationManager.h"
#include "platformkit/PZSettings.h"
#include "platformkit/appevents/PZAppEventsStateManager.h"
#include "platformkit/appevents/PZAppEventsUtility.h"
#include "platformkit/appevents/PZPaymentObserver.h"
#include "platformkit/appevents/PZTimeSpentData.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/zozed/PZZozedRequest.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;

namespace {

// Every activities and custom audience request built here carries both flags, so a failed post
// keeps its token and skips the shared error recovery.
constexpr std::uint64_t kActivitiesFlags = ZozedRequestFlagKeepTokenOnError | ZozedRequestFlagNoErrorRecovery;

// Process-wide state behind one mutex: the singleton and the lazily read logging override, with
// `overrideRead` recording whether the bundle has been read yet.
struct Shared {
  platform::Mutex mutex;
  std::shared_ptr<PZAppEvents> singleton GUARDED_BY(mutex);
  bool overrideRead GUARDED_BY(mutex) = false;
  std::optional<std::string> overrideAppID GUARDED_BY(mutex);
};

Shared& shared() {
  // Allocated once and never deleted, so the state stays usable however late in process teardown
  // it is reached.
  static auto* instance = new Shared;
  return *instance;
}

void onMain(std::function<void()> work) {
  platform::DispatchQueue::main()->async(std::move(work));
}

// Matches only a numeric status entry equal to 400. A missing entry, a string "400" or any other
// code returns false.
bool isStatus400(const platform::Error& error) {
  const Value* status = error.userInfo().find(PZError::HTTPStatusCodeKey());
  return status && status->number() && status->number()->longLongValue() == 400;
}

}  // namespace

// Class-wide entry points.

void PZAppEvents::logEvent(const std::string& name) {
  logEvent(name, std::nullopt, Parameters(), nullptr);
}

void PZAppEvents::logEvent(const std::string& name, double valueToSum) {
  logEvent(name, valueToSum, Parameters(), nullptr);
}

void PZAppEvents::logEvent(const std::string& name, const Parameters& parameters) {
  logEvent(name, std::nullopt, parameters, nullptr);
}

void PZAppEvents::logEvent(const std::string& name, double valueToSum, const Parameters& parameters) {
  logEvent(name, std::optional<double>(valueToSum), parameters, nullptr);
}

void PZAppEvents::logEvent(const std::string& name, std::optional<double> valueToSum,
                           const Parameters& parameters, TokenPtr accessToken) {
  singleton()->instanceLogEvent(name, valueToSum, parameters, false, std::move(accessToken));
}

void PZAppEvents::logImplicitEvent(const std::string& name, std::optional<double> valueToSum,
                                   const Parameters& parameters, TokenPtr accessToken) {
  singleton()->instanceLogEvent(name, valueToSum, parameters, true, std::move(accessToken));
}

void PZAppEvents::logPurchase(double amount, const std::string& currency, const Parameters& parameters,
                              TokenPtr accessToken) {
  // The caller's parameters are copied, so `pz_currency` is added only to the logged event.
  Parameters withCurrency = parameters;
  withCurrency.set("pz_currency", currency);
  logEvent("pz_mobile_purchase", amount, withCurrency, std::move(accessToken));
  // A purchase is pushed out at once unless the host asked for explicit flushes only.
  if (flushBehavior() != kFlushBehaviorExplicitOnly)
    singleton()->flushForReason(kFlushReasonEagerlyFlushingEvent);
}

// The install ping, the configuration load and the time-spent restore run inline on the main
// thread, or are queued there from any other thread.
void PZAppEvents::activateApp() {
  PZAppEventsUtility::ensureOnMainThread();
  const auto events = singleton();
  // The ping and the configuration load belong on the main loop, whichever thread activates.
  const auto work = [events] {
    events->publishInstall();
    events->fetchServerConfiguration(nullptr);
    PZTimeSpentData::restore(true);
  };
  if (platform::isMainThread())
    work();
  else
    onMain(work);
}

void PZAppEvents::flush() {
  singleton()->flushForReason(kFlushReasonExplicit);
}

unsigned PZAppEvents::flushBehavior() {
  return singleton()->flushBehavior_.load();
}

void PZAppEvents::setFlushBehavior(unsigned behavior) {
  singleton()->flushBehavior_.store(behavior);
}

// The bundle's info entry is read only on the first call. Later calls return the cached value,
// including one set through `setLoggingOverrideAppID`.
std::optional<std::string> PZAppEvents::loggingOverrideAppID() {
  auto& state = shared();
  platform::MutexLock lock(state.mutex);
  if (!state.overrideRead) {
    state.overrideRead = true;
    const auto bundle = platform::Bundle::mainBundle();
    const Value* value = bundle ? bundle->infoDictionary().find("PlazaLoggingOverrideAppID") : nullptr;
    if (value && value->string()) state.overrideAppID = *value->string();
  }
  return state.overrideAppID;
}

void PZAppEvents::setLoggingOverrideAppID(std::optional<std::string> appID) {
  // Reading first marks the bundle as read, so the value stored below is not overwritten by a
  // later lazy read.
  const auto current = loggingOverrideAppID();
  bool loggedYet = false;
  // The shared state lock and the instance lock are taken one after the other and never nested.
  std::shared_ptr<PZAppEvents> events;
  {
    auto& state = shared();
    platform::MutexLock lock(state.mutex);
    events = state.singleton;
  }
  if (events) {
    platform::MutexLock lock(events->mutex_);
    loggedYet = events->explicitEventsLoggedYet_;
  }
  // A warning is logged only for a real change made after an explicit event. Setting the same
  // value, or changing it before any event, is silent.
  if (current != appID && loggedYet)
    PZLogger::singleShotLogEntry("developer_errors",
                                 "[PZAppEvents setLoggingOverrideAppID:] should only be called prior to any "
                                 "events being logged.");
  auto& state = shared();
  platform::MutexLock lock(state.mutex);
  state.overrideAppID = std::move(appID);
}

// Builds the request, or returns null when tracking status is 1 or data use is limited. With no
// token given, the current one is used. Without any token a device id is required: the advertiser
// id, then the attribution id, and with neither the result is null.
std::shared_ptr<PZZozedRequest> PZAppEvents::requestForCustomAudienceThirdPartyIDWithAccessToken(
    TokenPtr token) {
  if (!token) token = PZAccessToken::currentAccessToken();
  if (PZAppEventsUtility::advertisingTrackingStatus() == 1 || PZSettings::limitEventAndDataUsage())
    return nullptr;
  const auto tokenString = PZAppEventsUtility::tokenStringToUseFor(token);
  Dictionary parameters;
  if (!token) {
    auto udid = PZAppEventsUtility::advertiserID();
    if (!udid) udid = PZAppEventsUtility::attributionID();
    if (!udid) return nullptr;
    parameters.set("udid", *udid);
  }
  // With no application id the path becomes "/custom_audience_third_party_id" with an empty
  // prefix.
  return PZZozedRequest::create(
      platform::format("%@/custom_audience_third_party_id", singleton()->appID().value_or("")), parameters,
      tokenString, std::nullopt, kActivitiesFlags);
}

// The first caller makes the instance under the lock but starts it after releasing it. `start`
// needs `weak_from_this`, which works only because `make_shared` made the object shared-owned.
std::shared_ptr<PZAppEvents> PZAppEvents::singleton() {
  std::shared_ptr<PZAppEvents> made;
  {
    auto& state = shared();
    platform::MutexLock lock(state.mutex);
    if (state.singleton) return state.singleton;
    made = std::make_shared<PZAppEvents>(Token{});
    state.singleton = made;
  }
  made->start();
  return made;
}

bool PZAppEvents::hasSingleton() {
  auto& state = shared();
  platform::MutexLock lock(state.mutex);
  return state.singleton != nullptr;
}

// Drops the singleton and forgets the override, so the next read goes back to the bundle.
void PZAppEvents::reset() {
  std::shared_ptr<PZAppEvents> old;
  {
    auto& state = shared();
    platform::MutexLock lock(state.mutex);
    old = std::move(state.singleton);
    state.overrideRead = false;
    state.overrideAppID.reset();
  }
  // The reference is released outside the lock, so any destructor work does not run while the
  // shared state is held.
  old.reset();
  PZAppEventsStateManager::reset();
}

// The instance.

PZAppEvents::PZAppEvents(Token) {}

// Timers and observers capture only a weak pointer, so they do not keep the instance alive. Once
// it is gone, they do nothing.
void PZAppEvents::start() {
  const std::weak_ptr<PZAppEvents> weak = weak_from_this();
  const auto main = platform::DispatchQueue::main();
  // Timers tick on the main queue, whichever thread made the singleton.
  flushTimer_ = platform::DispatchTimer::create(main,
                                                std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                    std::chrono::duration<double>(kFlushIntervalSeconds)),
                                                [weak] {
                                                  if (auto self = weak.lock()) self->flushTimerFired();
                                                });
  configurationResetTimer_ =
      platform::DispatchTimer::create(main,
                                      std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::duration<double>(kConfigurationResetIntervalSeconds)),
                                      [weak] {
                                        if (auto self = weak.lock())
                                          self->appSettingsFetchStateResetTimerFired();
                                      });
  flushTimer_->resume();
  configurationResetTimer_->resume();
  auto& center = platform::NotificationCenter::defaultCenter();
  // Resigning active and terminating share one handler, which saves the live batch to disk.
  const auto moving = [weak](const platform::NotificationCenter::Notification&) {
    if (auto self = weak.lock()) self->applicationMovingFromActiveStateOrTerminating();
  };
  observers_.push_back(
      center.addObserverForName(platform::ApplicationLoop::kWillResignActiveNotification, moving));
  observers_.push_back(
      center.addObserverForName(platform::ApplicationLoop::kWillTerminateNotification, moving));
  observers_.push_back(center.addObserverForName(platform::ApplicationLoop::kDidBecomeActiveNotification,
                                                 [weak](const platform::NotificationCenter::Notification&) {
                                                   if (auto self = weak.lock())
                                                     self->applicationDidBecomeActive();
                                                 }));
}

// Removes every observer and cancels both timers, so no callback outlives the instance.
PZAppEvents::~PZAppEvents() {
  for (const auto& observer : observers_)
    platform::NotificationCenter::defaultCenter().removeObserver(observer);
  if (flushTimer_) flushTimer_->cancel();
  if (configurationResetTimer_) configurationResetTimer_->cancel();
}

// A logging override, from the bundle or set by the host, takes precedence over the settings'
// application id.
std::optional<std::string> PZAppEvents::appID() const {
  if (auto overrideID = loggingOverrideAppID()) return overrideID;
  return PZSettings::appID();
}

std::string PZAppEvents::lastAttributionPingKey(const std::string& appID) {
  return pzKey(".sdk:lastAttributionPing") + appID;
}

std::string PZAppEvents::lastInstallResponseKey(const std::string& appID) {
  return pzKey(".sdk:lastInstallResponse") + appID;
}

std::shared_ptr<const PZServerConfiguration> PZAppEvents::serverConfiguration() const {
  platform::MutexLock lock(mutex_);
  return serverConfiguration_;
}

// Off the main thread no UI is inspected. On it, the tag is the class name of the controller
// presented over the key window's root, or "no_ui" when nothing is presented.
std::string PZAppEvents::userInterfaceTag() {
  if (!platform::isMainThread()) return "off_thread";
  const auto window = platform::Window::keyWindow();
  const auto root = window ? window->rootViewController() : nullptr;
  const auto presented = root ? root->presentedViewController() : nullptr;
  return presented ? presented->className() : "no_ui";
}

void PZAppEvents::instanceLogEvent(const std::string& name, std::optional<double> valueToSum,
                                   const Parameters& parameters, bool isImplicitlyLogged,
                                   TokenPtr accessToken) {
  // Implicit events are dropped only when a loaded configuration disallows them. With no
  // configuration yet they are kept, and implicit ones can still be left out at send time.
  if (isImplicitlyLogged) {
    const auto configuration = serverConfiguration();
    if (configuration && !configuration->isImplicitLoggingSupported()) return;
  } else {
    platform::MutexLock lock(mutex_);
    explicitEventsLoggedYet_ = true;
  }
  bool valid = PZAppEventsUtility::validateIdentifier(name);
  // Validation continues after the first failure, so every bad key and value is reported before
  // the event is rejected.
  for (const auto& [key, value] : parameters) {
    if (!PZAppEventsUtility::validateIdentifier(key)) valid = false;
    if (!value.string() && !value.number()) {
      PZAppEventsUtility::logAndNotify(platform::format(
          "The values in the parameters dictionary must be NSStrings or NSNumbers, '%@' is not.", value));
      valid = false;
    }
  }
  if (!valid) return;

  Dictionary event = parameters;
  event.set("_eventName", name);
  event.set("_logTime", PZAppEventsUtility::unixTimeNow());
  if (valueToSum) event.set("_valueToSum", *valueToSum);
  if (isImplicitlyLogged) event.set("_implicitlyLogged", "1");
  event.set("_ui", userInterfaceTag());

  const auto tokenString = PZAppEventsUtility::tokenStringToUseFor(accessToken);
  const auto appID = this->appID();
  std::optional<PZAppEventsState> setAside;
  bool flushSetAside = false;
  bool overThreshold = false;
  const bool explicitOnly = flushBehavior_.load() == kFlushBehaviorExplicitOnly;
  {
    platform::MutexLock lock(mutex_);
    // A token or application id change ends the current batch. The old batch is sent with reason
    // session change, or written to disk when only explicit flushes are allowed.
    if (appEventsState_ && !appEventsState_->isCompatibleWithTokenString(tokenString, appID)) {
      setAside = std::move(appEventsState_);
      flushSetAside = !explicitOnly;
      appEventsState_.reset();
    }
    if (!appEventsState_) appEventsState_.emplace(tokenString, appID);
    appEventsState_->addEvent(event, isImplicitlyLogged);
    // The check is strictly greater, so with a threshold of 100 the 101st event triggers a flush.
    // It never triggers in explicit-only mode.
    overThreshold = appEventsState_->eventCount() > kFlushThreshold && !explicitOnly;
  }
  if (setAside) {
    if (flushSetAside) {
      // The set-aside state is copied into the task, so it is sent after this call returns and
      // independently of the live batch.
      auto self = shared_from_this();
      onMain([self, state = *setAside] { self->flushOnMainQueue(state, kFlushReasonSessionChange); });
    } else if (!PZAppEventsStateManager::persistAppEventsData(*setAside)) {
      PZLogger::singleShotLogEntry("app_events", "PZAppEvents: a batch set aside could not be persisted");
    }
  }
  if (!isImplicitlyLogged)
    PZLogger::singleShotLogEntryFormat("app_events", "PZAppEvents: Recording event @ %ld: %@",
                                       PZAppEventsUtility::unixTimeNow(), Value(event));
  // Each logged event also sweeps saved batches into the live one.
  checkPersistedEvents();
  if (overThreshold) flushForReason(kFlushReasonEventCountThreshold);
}

void PZAppEvents::checkPersistedEvents() {
  auto persisted = PZAppEventsStateManager::retrievePersistedAppEventsStates();
  if (persisted.empty()) return;
  std::optional<PZAppEventsState> collecting;
  {
    platform::MutexLock lock(mutex_);
    // Saved events are gathered into an empty batch with the live batch's token and application
    // id, so compatibility checks can run without holding the lock.
    if (appEventsState_) collecting.emplace(appEventsState_->tokenString(), appEventsState_->appID());
  }
  const bool explicitOnly = flushBehavior_.load() == kFlushBehaviorExplicitOnly;
  auto self = shared_from_this();
  // A compatible saved batch is merged. Any other is sent on its own, or written back to disk when
  // only explicit flushes are allowed.
  for (auto& state : persisted) {
    if (collecting && collecting->isCompatibleWithAppEventsState(state)) {
      collecting->addEventsFromAppEventState(state);
    } else if (!explicitOnly) {
      onMain([self, state] { self->flushOnMainQueue(state, kFlushReasonPersistedEvents); });
    } else if (!PZAppEventsStateManager::persistAppEventsData(state)) {
      PZLogger::singleShotLogEntry("app_events", "PZAppEvents: a persisted batch could not be written back");
    }
  }
  if (!collecting || collecting->eventCount() == 0) return;
  bool merged = false;
  {
    platform::MutexLock lock(mutex_);
    // The live batch is checked again because it may have been replaced or flushed while the lock
    // was released.
    if (appEventsState_ && appEventsState_->isCompatibleWithAppEventsState(*collecting)) {
      appEventsState_->addEventsFromAppEventState(*collecting);
      merged = true;
    }
  }
  // The live batch changed meanwhile: the collected events go back to disk rather than be lost.
  if (!merged && !PZAppEventsStateManager::persistAppEventsData(*collecting))
    PZLogger::singleShotLogEntry("app_events", "PZAppEvents: collected events could not be persisted");
}

// Swaps the live batch for an empty one with the same token and application id, so events logged
// during the send start a new batch. Does nothing when no batch exists.
void PZAppEvents::flushForReason(unsigned reason) {
  std::optional<PZAppEventsState> copy;
  {
    platform::MutexLock lock(mutex_);
    if (!appEventsState_) return;
    copy = *appEventsState_;
    appEventsState_.emplace(copy->tokenString(), copy->appID());
  }
  auto self = shared_from_this();
  onMain([self, state = std::move(*copy), reason] { self->flushOnMainQueue(state, reason); });
}

void PZAppEvents::flushOnMainQueue(const PZAppEventsState& state, unsigned reason) {
  // An empty batch is skipped before the main-thread check or any configuration load.
  if (state.eventCount() == 0) return;
  PZAppEventsUtility::ensureOnMainThread();
  auto self = shared_from_this();
  fetchServerConfiguration([self, state, reason] {
    const auto configuration = self->serverConfiguration();
    const bool includeImplicit = configuration && configuration->isImplicitLoggingSupported();
    const std::string json = state.JSONStringForEvents(includeImplicit);
    // When implicit logging is unsupported and every event was implicit, the JSON is "[]" and
    // nothing is posted.
    if (json == "[]") {
      PZLogger::singleShotLogEntry(
          "app_events", "PZAppEvents: Flushing skipped - no events after removing implicitly logged ones.\n");
      return;
    }
    Dictionary parameters = PZAppEventsUtility::activityParametersDictionaryForEvent(
        "CUSTOM_APP_EVENTS", state.areAllEventsImplicit(),
        configuration && configuration->isAdvertisingIDEnabled());
    // Taken before the events file is added, so the log entry shows the parameters without the raw
    // payload.
    const Dictionary shown = parameters;
    parameters.set("custom_events_file", platform::Data(json.begin(), json.end()));
    if (state.numSkipped() > 0) parameters.set("num_skipped_events", std::to_string(state.numSkipped()));
    std::string entry;
    // The log text is built only when "app_events" logging is on. Otherwise the completion logs an
    // empty entry with the result.
    if (PZSettings::isLoggingBehaviorEnabled("app_events"))
      entry = platform::format("PZAppEvents: Flushed @ %ld, %lu events due to '%@' - %@\nEvents: %@",
                               PZAppEventsUtility::unixTimeNow(),
                               static_cast<unsigned long long>(state.eventCount()),
                               PZAppEventsUtility::flushReasonToString(reason), Value(shown), json);
    const auto request =
        PZZozedRequest::create(platform::format("%@/activities", state.appID().value_or("")), parameters,
                               state.tokenString(), std::optional<std::string>("POST"), kActivitiesFlags);
    request->startWithCompletionHandler(
        [self, entry, state](const auto&, const Value&, std::shared_ptr<platform::Error> error) {
          self->handleActivitiesPostCompletion(error, entry, state);
        });
  });
}

// A 400 response discards the batch; only error category 0 also notifies, and is shown to the
// developer unless all events were implicit. Any other error puts the events back into a
// compatible live batch, or onto disk, so a later flush retries them. The post counter rises
// whatever the outcome.
void PZAppEvents::handleActivitiesPostCompletion(const std::shared_ptr<platform::Error>& error,
                                                 const std::string& loggingEntry,
                                                 const PZAppEventsState& state) {
  std::string result = "Success";
  if (error && isStatus400(*error)) {
    const Value* category = error->userInfo().find(PZError::errorCategoryKey());
    if (category && category->number() && category->number()->longLongValue() == 0)
      PZAppEventsUtility::logAndNotify(platform::format("Failed to send AppEvents: %@", Value(error)),
                                       !state.areAllEventsImplicit());
    result = platform::format("Server Error - %@", error->description());
  } else if (error) {
    bool mergedBack = false;
    {
      platform::MutexLock lock(mutex_);
      if (appEventsState_ && appEventsState_->isCompatibleWithAppEventsState(state)) {
        appEventsState_->addEventsFromAppEventState(state);
        mergedBack = true;
      }
    }
    if (!mergedBack && !PZAppEventsStateManager::persistAppEventsData(state))
      PZLogger::singleShotLogEntry("app_events", "PZAppEvents: unsent events could not be persisted");
    result = "No Connectivity";
  }
  PZLogger::singleShotLogEntryFormat("app_events", "%@\nFlush Result : %@", loggingEntry, result);
  completedPosts_.fetch_add(1);
}

void PZAppEvents::flushTimerFired() {
  PZAppEventsUtility::ensureOnMainThread();
  // Explicit-only mode or a disabled timer skips the periodic flush, but the timer keeps running.
  if (flushBehavior_.load() == kFlushBehaviorExplicitOnly || disableTimer_.load()) return;
  flushForReason(kFlushReasonTimer);
}

// Runs once a day and clears the held configuration, so the next fetch loads it again.
void PZAppEvents::appSettingsFetchStateResetTimerFired() {
  platform::MutexLock lock(mutex_);
  serverConfiguration_.reset();
  serverConfigurationHeld_ = false;
}

// The batch is moved out and saved outside the lock. If saving fails it is put back only when no
// new batch has started meanwhile.
void PZAppEvents::applicationMovingFromActiveStateOrTerminating() {
  std::optional<PZAppEventsState> copy;
  {
    platform::MutexLock lock(mutex_);
    copy = std::move(appEventsState_);
    appEventsState_.reset();
  }
  if (copy && !PZAppEventsStateManager::persistAppEventsData(*copy)) {
    // Not lost: the batch stays live and goes out with the next flush.
    platform::MutexLock lock(mutex_);
    if (!appEventsState_) appEventsState_ = std::move(copy);
  }
  PZTimeSpentData::suspend();
}

void PZAppEvents::applicationDidBecomeActive() {
  PZAppEventsUtility::ensureOnMainThread();
  checkPersistedEvents();
  PZTimeSpentData::restore(false);
}

// The ping is sent once per application id. The timestamp is stored only after a successful
// response, so a failed or skipped ping is tried again on the next activation. No application id
// means no ping.
void PZAppEvents::publishInstall() {
  const auto appID = this->appID();
  if (!appID) return;
  const std::string pingKey = lastAttributionPingKey(*appID);
  if (platform::UserDefaults::standardUserDefaults()->objectForKey(pingKey)) return;
  auto self = shared_from_this();
  fetchServerConfiguration([self, appID = *appID, pingKey] {
    const auto configuration = self->serverConfiguration();
    const Dictionary parameters = PZAppEventsUtility::activityParametersDictionaryForEvent(
        "MOBILE_APP_INSTALL", false, configuration && configuration->isAdvertisingIDEnabled());
    // No token string is passed, so the ping is built without a user token.
    const auto request = PZZozedRequest::create(platform::format("%@/activities", appID), parameters,
                                                std::optional<std::string>(),
                                                std::optional<std::string>("POST"), kActivitiesFlags);
    request->startWithCompletionHandler(
        [appID, pingKey](const auto&, const Value& result, std::shared_ptr<platform::Error> error) {
          if (error) return;
          const auto defaults = platform::UserDefaults::standardUserDefaults();
          defaults->setObject(pingKey, PZClock::now());
          defaults->setObject(lastInstallResponseKey(appID), result);
          if (!defaults->synchronize())
            PZLogger::singleShotLogEntry("app_events", "PZAppEvents: the install ping could not be recorded");
        });
  });
}

// With a held configuration the callback runs at once on the calling thread. Otherwise it runs
// from the load's completion, after the result is stored. A null result is stored too but does not
// count as held, so the next call loads again.
void PZAppEvents::fetchServerConfiguration(std::function<void()> callback) {
  bool held = false;
  {
    platform::MutexLock lock(mutex_);
    held = serverConfigurationHeld_ && serverConfiguration_;
  }
  if (held) {
    if (callback) callback();
    return;
  }
  auto self = shared_from_this();
  PZServerConfigurationManager::loadServerConfigurationWithCompletionBlock(
      [self, callback = std::move(callback)](std::shared_ptr<const PZServerConfiguration> configuration,
                                             std::shared_ptr<platform::Error>) {
        {
          platform::MutexLock lock(self->mutex_);
          self->serverConfiguration_ = configuration;
          self->serverConfigurationHeld_ = configuration != nullptr;
        }
        // Purchase observation follows the latest configuration and stops whenever it is missing
        // or disallows implicit purchase logging.
        if (configuration && configuration->isImplicitPurchaseLoggingSupported())
          PZPaymentObserver::startObservingTransactions();
        else
          PZPaymentObserver::stopObservingTransactions();
        if (callback) callback();
      });
}

}  // namespace platformkit
