/*
 * Keeps one server configuration per process for the current app ID, taken from memory, then from
 * the user defaults, then from a network load. loadServerConfigurationWithCompletionBlock answers
 * at once when the configuration, or the last error, is less than an hour old. Otherwise it queues
 * the completion and starts at most one request. The response goes through
 * processLoadRequestResponse into didProcessConfiguration, which stores and archives the result
 * and then runs every queued completion outside the mutex. cachedServerConfiguration never waits:
 * it triggers the same load and returns the cached configuration or the built-in defaults.
 */
#include "platformkit/PZServerConfigurationManager.h"

#include <vector>

#include "platform/foundation/Format.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/UserDefaults.h"
#include "platformkit/PZErrorConfiguration.h"
#include "platformkit/PZLogger.h"
#include "platformkit/PZServerConfiguration.h"
#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/internal/PZTypeUtility.h"
#include "platformkit/zozed/PZZozedRequest.h"
#include "platformkit/zozed/PZZozedRequestConnection.h"

namespace platformkit {

using platform::Dictionary;
using platform::Value;
using Configuration = std::shared_ptr<const PZServerConfiguration>;
using ErrorPtr = std::shared_ptr<platform::Error>;

namespace {

// Configurations and errors younger than an hour are served without a new request.
constexpr double kFreshSeconds = 3600;
constexpr double kLoadTimeout = 4.0;

struct State {
  platform::Mutex mutex;
  Configuration configuration GUARDED_BY(mutex);
  ErrorPtr error GUARDED_BY(mutex);
  std::optional<platform::Date> errorDate GUARDED_BY(mutex);
  std::vector<PZServerConfigurationManager::Completion> waiting GUARDED_BY(mutex);
  bool loading GUARDED_BY(mutex) = false;
  Configuration defaultConfiguration GUARDED_BY(mutex);
};

State& state() {
  static auto* instance = new State;  // completions arrive on connection threads until the process ends
  return *instance;
}

bool isFresh(const std::optional<platform::Date>& date) {
  if (!date) return false;
  const double age =
      static_cast<double>((PZClock::now().microsecondsSince1970() - date->microsecondsSince1970())) / 1e6;
  // A timestamp 1800 s old gives 1800 < 3600, which is fresh, while one exactly 3600 s old is
  // stale; a missing date is never fresh.
  return age < kFreshSeconds;
}

std::function<void()> wrap(const PZServerConfigurationManager::Completion& completion,
                           Configuration configuration, ErrorPtr error) {
  if (!completion) return nullptr;
  // The values are captured now so the call can run after the lock is released.
  return [completion, configuration, error] { completion(configuration, error); };
}

void didProcessConfiguration(Configuration configuration, const std::string& appID, ErrorPtr error) {
  std::vector<std::function<void()>> wrappers;
  bool logFailure = false;
  {
    auto& s = state();
    platform::MutexLock lock(s.mutex);
    if (error) {
      // A failure keeps a configuration already held for the same app ID and only logs it;
      // otherwise the cached configuration is dropped. In both cases the error time starts an hour
      // in which loads are not retried.
      if (s.configuration && s.configuration->appID() == appID)
        logFailure = true;
      else
        s.configuration = nullptr;
      s.error = error;
      s.errorDate = PZClock::now();
    } else {
      s.configuration = configuration;
      s.error = nullptr;
      s.errorDate.reset();
    }
    // Only a successful load is archived to the defaults, under the key for the app ID.
    if (configuration) {
      const auto defaults = platform::UserDefaults::standardUserDefaults();
      defaults->setObject(PZServerConfigurationManager::userDefaultsKeyForAppID(appID),
                          configuration->archive());
    }
    // Completions get the state after this update, so after a failure that keeps a configuration
    // they receive both that configuration and the error.
    for (const auto& completion : s.waiting)
      if (auto wrapper = wrap(completion, s.configuration, s.error)) wrappers.push_back(std::move(wrapper));
    s.waiting.clear();
    // Clearing the flag lets the next stale call start a new request.
    s.loading = false;
  }
  if (logFailure)
    PZLogger::singleShotLogEntryFormat(
        "informational", "loadServerConfigurationWithCompletionBlock failed with %@", Value(error));
  // Completions run outside the lock, so they may call back into this manager.
  for (const auto& wrapper : wrappers) wrapper();
}

std::map<std::string, PZDialogConfiguration> parseDialogConfigurations(const Value& value) {
  std::map<std::string, PZDialogConfiguration> dialogs;
  const auto* dictionary = PZTypeUtility::dictionaryValue(value);
  // Expects {"data": [{"name", "url", "versions"}, ...]}; any other shape gives an empty map.
  const auto* data = dictionary ? PZTypeUtility::arrayValue((*dictionary)["data"]) : nullptr;
  if (!data) return dialogs;
  for (const auto& item : *data) {
    const auto* entry = PZTypeUtility::dictionaryValue(item);
    if (!entry) continue;
    const auto* name = (*entry)["name"].string();
    if (!name || name->empty()) continue;
    PZDialogConfiguration dialog{*name, PZTypeUtility::URLValue((*entry)["url"]), {}};
    if (const auto* versions = PZTypeUtility::arrayValue((*entry)["versions"]))
      dialog.appVersions = *versions;
    // Entries with no name or an empty name were skipped above; for a repeated name, the later
    // entry wins.
    dialogs[*name] = dialog;
  }
  return dialogs;
}

}  // namespace

std::string PZServerConfigurationManager::userDefaultsKeyForAppID(const std::string& appID) {
  return pzKey(".sdk:serverConfiguration") + appID;
}

void PZServerConfigurationManager::loadServerConfigurationWithCompletionBlock(Completion completion) {
  const std::string appID = PZSettings::appID().value_or("");
  std::function<void()> answer;
  bool startLoad = false;
  {
    auto& s = state();
    platform::MutexLock lock(s.mutex);
    // A different app ID invalidates the cached configuration and any remembered error.
    if (s.configuration && s.configuration->appID() != appID) {
      s.configuration = nullptr;
      s.error = nullptr;
      s.errorDate.reset();
    }
    if (!s.configuration) {
      const Value stored =
          platform::UserDefaults::standardUserDefaults()->objectForKey(userDefaultsKeyForAppID(appID));
      // A stored archive is used only when it carries the same app ID.
      if (auto restored = PZServerConfiguration::unarchive(stored); restored && restored->appID() == appID)
        s.configuration = restored;
    }
    if (s.configuration && isFresh(s.configuration->timestamp())) {
      answer = wrap(completion, s.configuration, nullptr);
    } else if (isFresh(s.errorDate)) {
      answer = wrap(completion, s.configuration, s.error);
    } else {
      if (completion) s.waiting.push_back(completion);
      // Callers that arrive while a load runs only join the queue, so three calls before the
      // response make one request and get three completions.
      if (!s.loading) {
        s.loading = true;
        startLoad = true;
      }
    }
  }
  if (startLoad) {
    // Started outside the lock: the connection asks this manager for the cached configuration.
    auto connection = PZZozedRequestConnection::create();
    connection->setTimeout(kLoadTimeout);
    connection->addRequest(requestToLoadServerConfiguration(appID),
                           [appID](std::shared_ptr<PZZozedRequestConnection>, const Value& result,
                                   ErrorPtr error) { processLoadRequestResponse(result, error, appID); });
    connection->start();
  }
  if (answer) answer();
}

Configuration PZServerConfigurationManager::cachedServerConfiguration() {
  // Starts a load when needed but does not wait for it, so a stale configuration is returned while
  // it refreshes.
  loadServerConfigurationWithCompletionBlock(nullptr);
  {
    auto& s = state();
    platform::MutexLock lock(s.mutex);
    if (s.configuration) return s.configuration;
  }
  return defaultServerConfigurationForAppID(PZSettings::appID().value_or(""));
}

std::shared_ptr<PZZozedRequest> PZServerConfigurationManager::requestToLoadServerConfiguration(
    const std::string& appID) {
  const auto version = PZInternalUtility::operatingSystemVersion();
  // On OS 17.2.1 this field reads "ios_sdk_dialog_flows.os_version(17.2.1)".
  const std::string flows = platform::format("%@.os_version(%ld.%ld.%ld)", "ios_sdk_dialog_flows",
                                             version.major, version.minor, version.patch);
  const std::string fields = "app_events_feature_bitmask,name,default_share_mode,ios_dialog_configs," +
                             flows +
                             ",ios_sdk_error_categories,supports_implicit_sdk_logging,gdpv4_nux_enabled,"
                             "gdpv4_nux_content,ios_supports_native_proxy_auth_flow,ios_supports_system_auth";
  return PZZozedRequest::create(appID, Dictionary{{"fields", fields}}, std::nullopt, std::nullopt,
                                ZozedRequestFlagNoClientToken | ZozedRequestFlagNoErrorRecovery);
}

void PZServerConfigurationManager::processLoadRequestResponse(const Value& result, ErrorPtr error,
                                                              const std::string& appID) {
  if (error) {
    didProcessConfiguration(nullptr, appID, error);
    return;
  }
  const Dictionary empty;
  const auto* found = PZTypeUtility::dictionaryValue(result);
  // A result that is not a dictionary still yields a configuration, with default values for every
  // field and a fresh timestamp.
  const Dictionary& d = found ? *found : empty;
  PZServerConfiguration::Fields fields;
  fields.appID = appID;
  fields.appName = PZTypeUtility::stringValue(d["name"]);
  fields.loginTooltipEnabled = PZTypeUtility::boolValue(d["gdpv4_nux_enabled"]);
  fields.loginTooltipText = PZTypeUtility::stringValue(d["gdpv4_nux_content"]);
  fields.defaultShareMode = PZTypeUtility::stringValue(d["default_share_mode"]);
  const auto bitmask = PZTypeUtility::unsignedIntegerValue(d["app_events_feature_bitmask"]);
  // Bit 0 turns on the advertising ID and bit 1 turns on implicit purchase logging: a mask of 3
  // sets both, and 2 sets only purchase logging.
  fields.advertisingIDEnabled = bitmask & 1;
  fields.implicitPurchaseLoggingEnabled = bitmask & 2;
  fields.implicitLoggingEnabled = PZTypeUtility::boolValue(d["supports_implicit_sdk_logging"]);
  fields.systemAuthenticationEnabled = PZTypeUtility::boolValue(d["ios_supports_system_auth"]);
  fields.nativeAuthFlowEnabled = PZTypeUtility::boolValue(d["ios_supports_native_proxy_auth_flow"]);
  fields.dialogConfigurations = parseDialogConfigurations(d["ios_dialog_configs"]);
  if (const auto* flows = PZTypeUtility::dictionaryValue(d["ios_sdk_dialog_flows"]))
    fields.dialogFlows = *flows;
  // The receipt time starts the hour in which this configuration is served without reloading.
  fields.timestamp = PZClock::now();
  fields.errorConfiguration = std::make_shared<PZErrorConfiguration>();
  fields.errorConfiguration->parseArray(d["ios_sdk_error_categories"]);
  didProcessConfiguration(std::make_shared<const PZServerConfiguration>(std::move(fields)), appID, nullptr);
}

Configuration PZServerConfigurationManager::defaultServerConfigurationForAppID(const std::string& appID) {
  auto& s = state();
  platform::MutexLock lock(s.mutex);
  // Built once per app ID and reused until the app ID changes.
  if (s.defaultConfiguration && s.defaultConfiguration->appID() == appID) return s.defaultConfiguration;
  PZServerConfiguration::Fields fields;
  fields.appID = appID;
  fields.defaults = true;
  // The native flow is the default only on OS versions before 9, while the Safari view controller
  // is on by default everywhere; "message" dialogs always get the native flow.
  const bool olderThanNine = !PZInternalUtility::isOSRunTimeVersionAtLeast({9, 0, 0});
  fields.dialogFlows =
      Dictionary{{"default", Dictionary{{"use_native_flow", olderThanNine}, {"use_safari_vc", true}}},
                 {"message", Dictionary{{"use_native_flow", true}}}};
  s.defaultConfiguration = std::make_shared<const PZServerConfiguration>(std::move(fields));
  return s.defaultConfiguration;
}

void PZServerConfigurationManager::reset() {
  auto& s = state();
  platform::MutexLock lock(s.mutex);
  s.configuration = nullptr;
  s.error = nullptr;
  s.errorDate.reset();
  // Queued completions are dropped without being called; a request already in flight still reports
  // into didProcessConfiguration.
  s.waiting.clear();
  s.loading = false;
  s.defaultConfiguration = nullptr;
}

}  // namespace platformkit
