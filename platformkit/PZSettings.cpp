/*
 * Holds the kit's process-wide settings in one lazily created State, read and written only under
 * PZSettings::mutex(). String settings come from the main bundle's information dictionary on first
 * read and are cached in a map. A setter overwrites the cached value, or erases it so the next
 * read consults the dictionary again. Logging behaviors load once and can then be edited in place;
 * every edit re-applies the rule that the info debug behavior brings the warning one with it. The
 * event and data usage limit lives only in the user defaults, so reset() leaves it untouched.
 */
#include "platformkit/PZSettings.h"

#include <map>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/token/PZAccessTokenCache.h"

namespace platformkit {
namespace {

using platform::MutexLock;
using platform::Value;

// The one behavior enabled when the information dictionary has no array of logging behaviors.
constexpr const char* kDeveloperErrors = "developer_errors";

// Every field starts absent or at its default, and reset() relies on that by assigning a fresh
// State.
struct State {
  // The transparent comparator lets find() take the const char* key without building a
  // std::string.
  std::map<std::string, std::string, std::less<>> strings;  // only values set or read
  std::optional<double> jpegQuality;
  // Empty means not yet loaded; a loaded empty set, such as one from an empty array, is kept as it
  // is.
  std::optional<LoggingBehaviors> behaviors;
  bool errorRecoveryDisabled = false;
  std::string legacyTokenKey = "PZAccessTokenInformationKey";
  OptionalString userAgentSuffix;
  // Stays null until accessTokenCache() first creates the default cache.
  std::shared_ptr<PZAccessTokenCaching> tokenCache;
};

State& state() {
  static auto* instance = new State;  // read by connections' threads until the process ends
  return *instance;
}

// Gives a null Value when there is no main bundle or no such key, so callers check its type before
// using it.
Value infoValue(const char* key) {
  const auto bundle = platform::Bundle::mainBundle();
  return bundle ? bundle->infoDictionary()[key] : Value();
}

// A cached entry wins over the dictionary. A missing or non-string dictionary value is not cached,
// so it is looked up again on every call.
OptionalString lazyString(const char* key) REQUIRES(PZSettings::mutex()) {
  auto& strings = state().strings;
  if (const auto found = strings.find(key); found != strings.end()) return found->second;
  const Value value = infoValue(key);
  if (!value.isString()) return std::nullopt;
  strings[key] = *value.string();
  return *value.string();
}

OptionalString getString(const char* key) {
  MutexLock lock(PZSettings::mutex());
  return lazyString(key);
}

// Passing nullopt erases the entry rather than storing "unset". For example, setAppID(nullopt)
// followed by appID() returns the bundle's PlazaAppID again if it has one.
void setString(const char* key, OptionalString value) {
  MutexLock lock(PZSettings::mutex());
  if (value)
    state().strings[key] = *value;
  else
    state().strings.erase(key);
}

// Returns a reference into State so callers can edit it in place, which is why the lock must be
// held. For example, an array ["a", 3] loads as {"a"}, and a missing or non-array value loads as
// {"developer_errors"}.
LoggingBehaviors& behaviorsLocked() REQUIRES(PZSettings::mutex()) {
  auto& behaviors = state().behaviors;
  if (!behaviors) {
    const Value value = infoValue("PlazaLoggingBehavior");
    if (const auto* array = value.array()) {
      behaviors.emplace();
      for (const auto& item : *array)
        if (item.isString()) behaviors->insert(*item.string());
    } else {
      behaviors = LoggingBehaviors{kDeveloperErrors};
    }
  }
  return *behaviors;
}

// Runs after each edit, so disabling "zozed_api_debug_warning" while "zozed_api_debug_info" is
// enabled puts the warning straight back.
void updateZozedAPIDebugBehaviorLocked() REQUIRES(PZSettings::mutex()) {
  auto& behaviors = behaviorsLocked();
  if (behaviors.contains("zozed_api_debug_info")) behaviors.insert("zozed_api_debug_warning");
}

std::string limitKey() {
  return pzKey(".sdk:PZSettingsLimitEventAndDataUsage");
}

}  // namespace

platform::Mutex& PZSettings::mutex() {
  static auto* instance = new platform::Mutex;
  return *instance;
}

OptionalString PZSettings::appID() {
  return getString("PlazaAppID");
}
void PZSettings::setAppID(OptionalString value) {
  setString("PlazaAppID", std::move(value));
}
OptionalString PZSettings::appURLSchemeSuffix() {
  return getString("PlazaUrlSchemeSuffix");
}
void PZSettings::setAppURLSchemeSuffix(OptionalString value) {
  setString("PlazaUrlSchemeSuffix", std::move(value));
}
OptionalString PZSettings::clientToken() {
  return getString("PlazaClientToken");
}
void PZSettings::setClientToken(OptionalString value) {
  setString("PlazaClientToken", std::move(value));
}
OptionalString PZSettings::displayName() {
  return getString("PlazaDisplayName");
}
void PZSettings::setDisplayName(OptionalString value) {
  setString("PlazaDisplayName", std::move(value));
}
OptionalString PZSettings::plazaDomainPart() {
  return getString("PlazaDomainPart");
}
void PZSettings::setPlazaDomainPart(OptionalString value) {
  setString("PlazaDomainPart", std::move(value));
}

double PZSettings::JPEGCompressionQuality() {
  MutexLock lock(mutex());
  auto& quality = state().jpegQuality;
  // A value set through the setter is never replaced by the dictionary value.
  if (!quality) {
    const Value value = infoValue("PlazaJpegCompressionQuality");
    if (!value.isNumber()) return static_cast<double>(0.9f);  // absent keys are looked up again
    quality = value.doubleValue();
  }
  // Kept as a number whose single-precision value is what callers read.
  return static_cast<double>(static_cast<float>(*quality));
}

// Stored as given; the single-precision rounding happens only when the value is read.
void PZSettings::setJPEGCompressionQuality(double quality) {
  MutexLock lock(mutex());
  state().jpegQuality = quality;
}

LoggingBehaviors PZSettings::loggingBehavior() {
  MutexLock lock(mutex());
  return behaviorsLocked();
}

void PZSettings::setLoggingBehavior(const LoggingBehaviors& behaviors) {
  MutexLock lock(mutex());
  // Loads the dictionary value first if needed. When the new set equals the current one, nothing
  // changes.
  if (behaviorsLocked() == behaviors) return;
  state().behaviors = behaviors;
  updateZozedAPIDebugBehaviorLocked();
}

void PZSettings::enableLoggingBehavior(const std::string& behavior) {
  MutexLock lock(mutex());
  behaviorsLocked().insert(behavior);
  updateZozedAPIDebugBehaviorLocked();
}

void PZSettings::disableLoggingBehavior(const std::string& behavior) {
  MutexLock lock(mutex());
  behaviorsLocked().erase(behavior);
  updateZozedAPIDebugBehaviorLocked();
}

bool PZSettings::isLoggingBehaviorEnabled(const std::string& behavior) {
  MutexLock lock(mutex());
  return behaviorsLocked().contains(behavior);
}

OptionalString PZSettings::zozedAPIDebugParamValue() {
  MutexLock lock(mutex());
  const auto& behaviors = behaviorsLocked();
  // Info is checked first, so it wins whenever both behaviors are present.
  if (behaviors.contains("zozed_api_debug_info")) return "info";
  if (behaviors.contains("zozed_api_debug_warning")) return "warning";
  return std::nullopt;
}

bool PZSettings::isZozedErrorRecoveryDisabled() {
  MutexLock lock(mutex());
  return state().errorRecoveryDisabled;
}

void PZSettings::setZozedErrorRecoveryDisabled(bool disabled) {
  MutexLock lock(mutex());
  state().errorRecoveryDisabled = disabled;
}

// Not held in State, so every call reads the user defaults and reset() does not clear the limit.
bool PZSettings::limitEventAndDataUsage() {
  return platform::UserDefaults::standardUserDefaults()->objectForKey(limitKey()).boolValue();
}

void PZSettings::setLimitEventAndDataUsage(bool limit) {
  const auto defaults = platform::UserDefaults::standardUserDefaults();
  defaults->setObject(limitKey(), limit);
  (void)defaults->synchronize();  // a failed write is logged by the defaults themselves
}

std::string PZSettings::legacyUserDefaultTokenInformationKeyName() {
  MutexLock lock(mutex());
  return state().legacyTokenKey;
}

// Accepts any name; reset() restores the built-in key name.
void PZSettings::setLegacyUserDefaultTokenInformationKeyName(const std::string& name) {
  MutexLock lock(mutex());
  state().legacyTokenKey = name;
}

OptionalString PZSettings::userAgentSuffix() {
  MutexLock lock(mutex());
  return state().userAgentSuffix;
}

void PZSettings::setUserAgentSuffix(OptionalString suffix) {
  MutexLock lock(mutex());
  state().userAgentSuffix = std::move(suffix);
}

// After setAccessTokenCache(nullptr) or reset(), the next call creates a fresh default cache.
std::shared_ptr<PZAccessTokenCaching> PZSettings::accessTokenCache() {
  MutexLock lock(mutex());
  if (!state().tokenCache) state().tokenCache = std::make_shared<PZAccessTokenCache>();
  return state().tokenCache;
}

void PZSettings::setAccessTokenCache(std::shared_ptr<PZAccessTokenCaching> cache) {
  MutexLock lock(mutex());
  state().tokenCache = std::move(cache);
}

// Only the values in State are replaced; the mutex and the user defaults keep their contents.
void PZSettings::reset() {
  MutexLock lock(mutex());
  state() = State{};
}

}  // namespace platformkit
