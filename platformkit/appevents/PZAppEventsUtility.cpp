/*
 * Builds the shared parameters of each activities post: event, attribution id from a named
 * pasteboard, anonymous id, tracking flags, device info and the app's URL schemes. It also checks
 * identifiers against a regular expression, caching names that passed. It picks the token string a
 * post carries and manages the JSON files kept in the sandbox's Library directory.
 */
#include "platformkit/appevents/PZAppEventsUtility.h"

#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "platform/dispatch/ThreadInfo.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UUID.h"
#include "platform/uikit/Pasteboard.h"
#include "platformkit/PZError.h"
#include "platformkit/PZLogger.h"
#include "platformkit/PZSettings.h"
#include "platformkit/appevents/PZAppEvents.h"
#include "platformkit/appevents/PZAppEventsDeviceInfo.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZInternalUtility.h"
#include "platformkit/token/PZAccessToken.h"

namespace platformkit {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// The pattern needs a first character that is a letter, digit or underscore, followed by letters,
// digits, underscores, spaces or hyphens. known holds identifiers that already passed.
struct IdentifierCheck {
  platform::Mutex mutex;
  const std::regex expression{"^[0-9a-zA-Z_]+[0-9a-zA-Z _-]*$"};
  std::set<std::string> known GUARDED_BY(mutex);
};

IdentifierCheck& identifierCheck() {
  static auto* check = new IdentifierCheck;
  return *check;
}

// Collected once per process, as the property list does not change while the application runs.
const Array& urlSchemes() {
  static const Array schemes = [] {
    Array list;
    const auto bundle = platform::Bundle::mainBundle();
    const Value* types = bundle ? bundle->infoDictionary().find("CFBundleURLTypes") : nullptr;
    if (!types || !types->array()) return list;
    // Each URL type's scheme list is flattened into one array; types without such a list are
    // skipped.
    for (const Value& type : *types->array()) {
      const Value* entry = type.dictionary() ? type.dictionary()->find("CFBundleURLSchemes") : nullptr;
      if (!entry || !entry->array()) continue;
      for (const Value& scheme : *entry->array()) list.push_back(scheme);
    }
    return list;
  }();
  return schemes;
}

std::string dashedPrefix() {
  std::string prefix = kPZPrefix;
  for (char& c : prefix)
    if (c == '.') c = '-';
  return prefix;
}

}  // namespace

std::string PZAppEventsUtility::loggingResultNotificationName() {
  return pzKey(".sdk:PZAppEventsLoggingResultNotification");
}

std::string PZAppEventsUtility::anonymousIDFileName() {
  return dashedPrefix() + "-sdk-PersistedAnonymousID.json";
}

Dictionary PZAppEventsUtility::activityParametersDictionaryForEvent(const std::string& event,
                                                                    bool implicitEventsOnly,
                                                                    bool shouldAccessAdvertisingID) {
  Dictionary parameters;
  parameters.set("event", event);
  if (const auto attribution = attributionID()) parameters.set("attribution", *attribution);
  // The advertiser id is left out for implicit-only posts and when the caller forbids it.
  if (!implicitEventsOnly && shouldAccessAdvertisingID)
    if (const auto advertiser = advertiserID()) parameters.set("advertiser_id", *advertiser);
  parameters.set("anon_id", anonymousID());
  const int status = advertisingTrackingStatus();
  // Status 0 sends "1", 1 sends "0", and 2 leaves the key out. Here the status is always 2, so the
  // key is never sent.
  if (status != 2) parameters.set("advertiser_tracking_enabled", status == 0 ? "1" : "0");
  parameters.set("application_tracking_enabled", PZSettings::limitEventAndDataUsage() ? "0" : "1");
  PZAppEventsDeviceInfo::extendDictionaryWithDeviceInfo(parameters);
  if (!urlSchemes().empty()) parameters.set("url_schemes", platform::JSON::write(urlSchemes()));
  return parameters;
}

// The advertising framework does not exist on this platform, so there is no advertiser and the tracking
// status stays unspecified.
std::optional<std::string> PZAppEventsUtility::advertiserID() {
  return std::nullopt;
}

int PZAppEventsUtility::advertisingTrackingStatus() {
  return 2;
}

std::string PZAppEventsUtility::anonymousID() {
  // The first call writes "XZ" followed by a fresh UUID string, and later calls read it back. If
  // the write fails, each call makes a new id.
  if (auto persisted = retrievePersistedAnonymousID()) return *persisted;
  std::string identifier = "XZ" + platform::UUID().UUIDString();
  persistAnonymousID(identifier);
  return identifier;
}

std::optional<std::string> PZAppEventsUtility::attributionID() {
  const auto pasteboard = platform::Pasteboard::pasteboardWithName("pz_app_attribution", false);
  if (!pasteboard) return std::nullopt;
  return pasteboard->string();
}

void PZAppEventsUtility::persistAnonymousID(const std::string& identifier) {
  ensureOnMainThread();
  const auto path = persistenceFilePath(anonymousIDFileName());
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  // Written to a temporary file and then renamed, so a reader sees either the old contents or the
  // whole new file. A failed flush returns before the rename and keeps the old file.
  const auto temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << platform::JSON::write(Dictionary{{"anon_id", identifier}});
    if (!out.flush()) return;
  }
  std::filesystem::rename(temporary, path, error);
}

std::optional<std::string> PZAppEventsUtility::retrievePersistedAnonymousID() {
  ensureOnMainThread();
  std::ifstream in(persistenceFilePath(anonymousIDFileName()), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const Value object = platform::JSON::parse(text.str());
  const Value* id = object.dictionary() ? object.dictionary()->find("anon_id") : nullptr;
  // A file that is not a JSON object with a string "anon_id" reads as absent, which makes
  // anonymousID create and store a new id.
  if (!id || !id->string()) return std::nullopt;
  return *id->string();
}

std::filesystem::path PZAppEventsUtility::persistenceFilePath(const std::string& fileName) {
  return platform::sandboxRoot() / "Library" / fileName;
}

void PZAppEventsUtility::clearLibraryFiles() {
  std::error_code error;
  std::filesystem::remove(persistenceFilePath(anonymousIDFileName()), error);
  // Removes the anonymous id and time-spent files and ignores errors such as a missing file. The
  // persisted events file is left in place.
  std::filesystem::remove(persistenceFilePath(dashedPrefix() + "-sdk-timespent.json"), error);
}

void PZAppEventsUtility::ensureOnMainThread() {
  if (!platform::isMainThread())
    PZLogger::singleShotLogEntry("informational",
                                 "*** This method expected to be called on the main thread.");
}

std::string PZAppEventsUtility::flushReasonToString(unsigned reason) {
  static constexpr const char* kReasons[] = {
      "Explicit", "Timer", "SessionChange", "PersistedEvents", "EventCountThreshold", "EagerlyFlushingEvent"};
  // The reason indexes the table: 4 gives "EventCountThreshold", and 6 or more gives "Unknown".
  return reason < std::size(kReasons) ? kReasons[reason] : "Unknown";
}

void PZAppEventsUtility::logAndNotify(const std::string& message, bool allowLogAsDeveloperError) {
  // Logged as a developer error only when the caller allows it and that logging behavior is on.
  // Either way, an error with code 5 is posted to the logging-result notification.
  const bool asDeveloperError =
      allowLogAsDeveloperError && PZSettings::isLoggingBehaviorEnabled("developer_errors");
  PZLogger::singleShotLogEntry(asDeveloperError ? "developer_errors" : "app_events", message);
  const auto error = PZError::errorWithCode(5, message);
  platform::NotificationCenter::defaultCenter().postNotificationName(loggingResultNotificationName(),
                                                                     Value(error));
}

bool PZAppEventsUtility::validateIdentifier(const std::optional<std::string>& identifier) {
  // Length is counted in bytes, so a 41-byte name fails before the regex runs. An absent or empty
  // name also fails, and every failure is logged and posted.
  if (identifier && !identifier->empty() && identifier->size() <= kMaxIdentifierLength &&
      regexValidateIdentifier(*identifier))
    return true;
  logAndNotify(platform::format(
      "Invalid identifier: '%@'.  Must be between 1 and %d characters, and must be contain only "
      "alphanumerics, _, - or spaces, starting with alphanumeric or _.",
      identifier ? Value(*identifier) : Value(), static_cast<int>(kMaxIdentifierLength)));
  return false;
}

bool PZAppEventsUtility::regexValidateIdentifier(const std::string& identifier) {
  auto& check = identifierCheck();
  platform::MutexLock lock(check.mutex);
  // Only passing identifiers are cached, so a bad one runs the regex on every call. The lock
  // covers both the lookup and the insert.
  if (check.known.contains(identifier)) return true;
  if (!std::regex_search(identifier, check.expression)) return false;
  check.known.insert(identifier);
  return true;
}

std::optional<std::string> PZAppEventsUtility::tokenStringToUseFor(std::shared_ptr<PZAccessToken> token) {
  if (!token) token = PZAccessToken::currentAccessToken();
  const std::optional<std::string> tokenAppID = token ? token->appID() : std::nullopt;
  std::optional<std::string> appID = PZAppEvents::loggingOverrideAppID();
  // The app id comes from the logging override first, then from the token, then from the settings.
  if (!appID) appID = tokenAppID;
  if (!appID) appID = PZSettings::appID();
  // Example: with no override and a token for app "A" holding string "t", appID is "A" and "t" is
  // returned.
  if (token && !token->tokenString().empty() && appID == tokenAppID) return token->tokenString();
  if (const auto clientToken = PZSettings::clientToken(); clientToken && appID) {
    // With matching app ids this is reached only when the token's string is empty, and it gives
    // "A|" plus the client token. An app id that differs from the token's, including when there is
    // no token, gives no token string.
    if (appID == tokenAppID) return *appID + "|" + *clientToken;
    return std::nullopt;
  }
  if (appID) return std::nullopt;
  // Only when no app id is found anywhere does the token's own string pass through, empty or not.
  return token ? std::optional<std::string>(token->tokenString()) : std::nullopt;
}

long long PZAppEventsUtility::unixTimeNow() {
  return std::llround(PZClock::now().timeIntervalSince1970());
}

}  // namespace platformkit
