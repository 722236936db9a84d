#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/foundation/Value.h"
#include "platformkit/appevents/PZAppEventsState.h"

namespace platform {
class DispatchTimer;
}

namespace platformkit {

class PZAccessToken;
class PZServerConfiguration;
class PZZozedRequest;

// Records named app events, batches them per token and application id and posts each batch to the
// application's activities path: every 15 seconds, past 100 events, on a session change and after a
// purchase. Unsent batches wait on disk for the next activation. Also runs the install ping.
class PZAppEvents : public std::enable_shared_from_this<PZAppEvents> {
  struct Token {};

 public:
  enum FlushReason : unsigned {
    kFlushReasonExplicit = 0,
    kFlushReasonTimer = 1,
    kFlushReasonSessionChange = 2,
    kFlushReasonPersistedEvents = 3,
    kFlushReasonEventCountThreshold = 4,
    kFlushReasonEagerlyFlushingEvent = 5,
  };
  enum FlushBehavior : unsigned { kFlushBehaviorAuto = 0, kFlushBehaviorExplicitOnly = 1 };

  static constexpr std::size_t kFlushThreshold = 100;
  static constexpr double kFlushIntervalSeconds = 15.0;
  static constexpr double kConfigurationResetIntervalSeconds = 86400.0;

  using Parameters = platform::Dictionary;
  using TokenPtr = std::shared_ptr<PZAccessToken>;

  static void logEvent(const std::string& name);
  static void logEvent(const std::string& name, double valueToSum);
  static void logEvent(const std::string& name, const Parameters& parameters);
  static void logEvent(const std::string& name, double valueToSum, const Parameters& parameters);
  static void logEvent(const std::string& name, std::optional<double> valueToSum,
                       const Parameters& parameters, TokenPtr accessToken);
  static void logImplicitEvent(const std::string& name, std::optional<double> valueToSum,
                               const Parameters& parameters, TokenPtr accessToken);
  static void logPurchase(double amount, const std::string& currency, const Parameters& parameters = {},
                          TokenPtr accessToken = nullptr);
  static void activateApp();
  static void flush();
  static unsigned flushBehavior();
  static void setFlushBehavior(unsigned behavior);
  static std::optional<std::string> loggingOverrideAppID();
  static void setLoggingOverrideAppID(std::optional<std::string> appID);
  static std::shared_ptr<PZZozedRequest> requestForCustomAudienceThirdPartyIDWithAccessToken(TokenPtr token);
  static std::shared_ptr<PZAppEvents> singleton();
  // Whether the singleton exists yet (the open-URL hook makes it only for app links).
  static bool hasSingleton();
  // A new process: the singleton with its timers and observers goes, the override is read again.
  static void reset();

  explicit PZAppEvents(Token);
  ~PZAppEvents();
  PZAppEvents(const PZAppEvents&) = delete;
  PZAppEvents& operator=(const PZAppEvents&) = delete;

  std::optional<std::string> appID() const;
  bool disableTimer() const { return disableTimer_.load(); }
  void setDisableTimer(bool disable) { disableTimer_.store(disable); }

  void instanceLogEvent(const std::string& name, std::optional<double> valueToSum,
                        const Parameters& parameters, bool isImplicitlyLogged, TokenPtr accessToken);
  void flushForReason(unsigned reason) EXCLUDES(mutex_);
  void flushTimerFired();
  void appSettingsFetchStateResetTimerFired();
  void applicationMovingFromActiveStateOrTerminating() EXCLUDES(mutex_);
  void applicationDidBecomeActive();
  void publishInstall();
  void fetchServerConfiguration(std::function<void()> callback);
  void checkPersistedEvents() EXCLUDES(mutex_);

  // Activities posts of flushed batches that have completed, whatever their outcome.
  std::uint64_t completedPosts() const { return completedPosts_.load(); }

  static std::string lastAttributionPingKey(const std::string& appID);
  static std::string lastInstallResponseKey(const std::string& appID);

 private:
  void start();
  void flushOnMainQueue(const PZAppEventsState& state, unsigned reason);
  void handleActivitiesPostCompletion(const std::shared_ptr<platform::Error>& error,
                                      const std::string& loggingEntry, const PZAppEventsState& state)
      EXCLUDES(mutex_);
  std::shared_ptr<const PZServerConfiguration> serverConfiguration() const EXCLUDES(mutex_);
  static std::string userInterfaceTag();

  // constant after start()
  std::vector<std::shared_ptr<platform::NotificationCenter::Observer>> observers_;
  std::shared_ptr<platform::DispatchTimer> flushTimer_;
  std::shared_ptr<platform::DispatchTimer> configurationResetTimer_;

  std::atomic<bool> disableTimer_{false};
  std::atomic<std::uint64_t> completedPosts_{0};
  std::atomic<unsigned> flushBehavior_{kFlushBehaviorAuto};

  // guarded by mutex_
  mutable platform::Mutex mutex_;
  bool explicitEventsLoggedYet_ GUARDED_BY(mutex_) = false;
  std::optional<PZAppEventsState> appEventsState_ GUARDED_BY(mutex_);
  std::shared_ptr<const PZServerConfiguration> serverConfiguration_ GUARDED_BY(mutex_);
  bool serverConfigurationHeld_ GUARDED_BY(mutex_) = false;
};

}  // namespace platformkit
