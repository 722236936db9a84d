/*
 * Gathers the helpers the kit uses across its classes. They build app-scheme and social-network
 * URLs with sorted, encoded query strings and convert values to and from JSON, with an optional
 * handler for values JSON cannot hold. They also read the main bundle's Info.plist scheme
 * registrations, parse permission responses and the device's OS version, and check UTF-8. Two
 * pieces of process-wide state sit behind mutexes: the schemes already checked for can-open
 * registration, and reference counts that keep transient objects alive. A missing app ID or URL
 * scheme raises an invalid-operation exception.
 */
#include "platformkit/internal/PZInternalUtility.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/UTF8.h"
#include "platformkit/PZError.h"
#include "platformkit/PZLogger.h"
#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZTypeUtility.h"
#include "platformkit/internal/PZUtility.h"

namespace platformkit {

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kInvalidOperation = "InvalidOperationException";

// "/v" then digits, ".", digits at the start of a path: the path names its own version.
bool pathHasVersion(const std::string& path) {
  // "/v2.5/me" matches, while "/v2/me", "/v.5" and "/version" do not. Only the major digits, the
  // dot and one minor digit are checked.
  std::size_t at = 0;
  if (path.compare(0, 2, "/v") != 0) return false;
  at = 2;
  const std::size_t majorStart = at;
  while (at < path.size() && std::isdigit(static_cast<unsigned char>(path[at]))) ++at;
  if (at == majorStart || at >= path.size() || path[at] != '.') return false;
  ++at;
  return at < path.size() && std::isdigit(static_cast<unsigned char>(path[at]));
}

// Null, strings, finite numbers, and arrays or dictionaries of these are writable. Any other type,
// or NaN or infinity anywhere inside, makes the whole value invalid.
bool isJSONValid(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
    case Value::Type::String:
      return true;
    case Value::Type::Number:
      return std::isfinite(value.number()->doubleValue());
    case Value::Type::Array:
      return std::all_of(value.array()->begin(), value.array()->end(), isJSONValid);
    case Value::Type::Dictionary:
      return std::all_of(value.dictionary()->begin(), value.dictionary()->end(),
                         [](const auto& entry) { return isJSONValid(entry.second); });
    default:
      return false;
  }
}

// Rebuilds containers depth-first and hands each leaf JSON cannot hold to the handler; a nil
// answer drops that leaf from its container. Once the handler sets *stop, each enclosing loop
// breaks after its current item, and the partly built containers are returned. Without a handler
// the leaf is kept unchanged.
Value convertForJSON(const Value& value, const PZInternalUtility::InvalidObjectHandler& handler, bool* stop) {
  if (value.isString() || value.isNumber() || value.isNull()) return value;
  if (const auto* array = value.array()) {
    Array out;
    for (const auto& item : *array) {
      Value converted = convertForJSON(item, handler, stop);
      if (!converted.isNil()) out.push_back(std::move(converted));
      if (*stop) break;
    }
    return out;
  }
  if (const auto* dictionary = value.dictionary()) {
    Dictionary out;
    for (const auto& [key, item] : *dictionary) {
      Value converted = convertForJSON(item, handler, stop);
      if (!converted.isNil()) out.set(key, std::move(converted));
      if (*stop) break;
    }
    return out;
  }
  return handler ? handler(value, stop) : value;
}

}  // namespace

std::string PZInternalUtility::appURLScheme() {
  // With app ID "123" and suffix "lite" the scheme is "pz123lite"; an absent setting adds nothing.
  return "pz" + PZSettings::appID().value_or("") + PZSettings::appURLSchemeSuffix().value_or("");
}

std::optional<std::string> PZInternalUtility::appURLWithHost(const std::string& host, const std::string& path,
                                                             const Dictionary& queryParameters,
                                                             ErrorOut error) {
  return URLWithScheme(appURLScheme(), host, path, queryParameters, error);
}

std::optional<std::string> PZInternalUtility::plazaURLWithHostPrefix(
    const std::string& hostPrefix, const std::string& path, const Dictionary& queryParameters,
    const std::optional<std::string>& defaultVersion, ErrorOut error) {
  std::string prefix = hostPrefix;
  if (!prefix.empty() && prefix.back() != '.') prefix += '.';
  std::string domain = kPZBaseDomain;
  if (const auto part = PZSettings::plazaDomainPart(); part && !part->empty()) domain = *part + "." + domain;
  std::string version = defaultVersion.value_or(kPZDefaultVersion);
  if (!version.empty()) version = "/" + version;
  std::string fullPath = path;
  if (!fullPath.empty()) {
    if (pathHasVersion(fullPath)) version.clear();
    if (fullPath.front() != '/') fullPath = "/" + fullPath;
  }
  return URLWithScheme("https", prefix + domain, version + fullPath, queryParameters, error);
}

std::optional<std::string> PZInternalUtility::URLWithScheme(const std::string& scheme,
                                                            const std::string& host, const std::string& path,
                                                            const Dictionary& queryParameters,
                                                            ErrorOut error) {
  std::string fullPath = path;
  // An empty path becomes "/", so the URL always has a path after the host.
  if (fullPath.empty() || fullPath.front() != '/') fullPath = "/" + fullPath;
  std::string query;
  if (!queryParameters.empty()) {
    std::shared_ptr<platform::Error> queryError;
    const auto text = PZUtility::queryStringWithDictionary(queryParameters, &queryError);
    if (!text) {
      if (error)
        *error = PZError::invalidArgumentErrorWithName("queryParameters", queryParameters, std::nullopt,
                                                       queryError);
      return std::nullopt;
    }
    query = "?" + *text;
  }
  // The error is cleared only once the query has been built; an earlier failure returns with the
  // invalid-argument error set.
  if (error) *error = nullptr;
  const std::string url = scheme + "://" + host + fullPath + query;
  // The URL is refused if any byte is whitespace or a control character. Bytes from 0x80 up pass
  // because each is read as unsigned.
  for (const unsigned char c : url) {
    if (std::isspace(c) || c < 0x20) {
      if (error) *error = PZError::unknownErrorWithMessage("Unknown error building URL.");
      return std::nullopt;
    }
  }
  return url;
}

bool PZInternalUtility::isBrowserURL(const std::string& url) {
  const auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  const std::string scheme = platform::asciiLowercase(url.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

bool PZInternalUtility::isPlazaBundleIdentifier(const std::string& identifier) {
  const std::string prefix = std::string(kPZPrefix) + ".";
  // Matches "com.plazakit.app" and ".com.plazakit.app", but not "com.plazakit" itself, which lacks
  // the trailing dot.
  return identifier.starts_with(prefix) || identifier.starts_with("." + prefix);
}

std::optional<std::string> PZInternalUtility::queryStringWithDictionary(const Dictionary& dictionary,
                                                                        ErrorOut error,
                                                                        const InvalidObjectHandler& handler) {
  std::vector<std::string> keys = dictionary.keys();
  // Keys are sorted so the same dictionary always yields the same query: {b: 2, a: "x"} gives "a="
  // plus the encoding of "x", then "&b=2".
  std::sort(keys.begin(), keys.end());
  std::string query;
  bool written = false;
  for (const auto& key : keys) {
    // Numbers become strings first, so they are URL-encoded like text. Other values go to the
    // handler, which may stop the walk while keeping the pairs already written; without a handler
    // they fall back to their description, unencoded.
    Value value = convertRequestValue(dictionary[key]);
    if (const auto* text = value.string()) {
      value = PZUtility::URLEncode(*text);
    } else if (handler) {
      bool stop = false;
      value = handler(value, &stop);
      if (stop) break;
    } else {
      value = value.description();
    }
    if (value.isNil()) continue;
    if (written) query += '&';
    query += key + "=" + (value.isString() ? *value.string() : value.description());
    written = true;
  }
  if (error) *error = nullptr;
  // An empty dictionary, or one whose values were all dropped, gives none instead of an empty
  // string.
  if (!written) return std::nullopt;
  return query;
}

Value PZInternalUtility::convertRequestValue(const Value& value) {
  if (const auto* number = value.number()) return number->stringValue();
  return value;
}

std::optional<std::string> PZInternalUtility::JSONStringForObject(const Value& object, ErrorOut error,
                                                                  const InvalidObjectHandler& handler) {
  Value converted = object;
  // With a handler the conversion always runs, even on valid input. Without one it runs only on
  // invalid input and leaves the bad leaf in place, so the check below fails.
  if (handler || !isJSONValid(object)) {
    bool stop = false;
    converted = convertForJSON(object, handler, &stop);
  }
  if (!isJSONValid(converted)) {
    if (error)
      *error = PZError::invalidArgumentErrorWithName("object", converted,
                                                     std::string("Invalid object for JSON serialization."));
    return std::nullopt;
  }
  return platform::JSON::write(converted);
}

Value PZInternalUtility::objectForJSONString(const std::optional<std::string>& text, ErrorOut error) {
  if (error) *error = nullptr;
  // Absent or empty text yields nil with no error, unlike unparsable text, which also yields nil
  // but sets the error.
  if (!text || text->empty()) return Value();
  platform::Error parseError;
  Value value = platform::JSON::parse(*text, &parseError);
  if (value.isNil() && error) *error = std::make_shared<platform::Error>(parseError);
  return value;
}

void PZInternalUtility::extractPermissionsFromResponse(const Value& response, std::set<std::string>& granted,
                                                       std::set<std::string>& declined) {
  const auto* dictionary = PZTypeUtility::dictionaryValue(response);
  const auto* data = dictionary ? PZTypeUtility::arrayValue((*dictionary)["data"]) : nullptr;
  // Expects {"data": [{"permission": ..., "status": ...}]}. Entries missing either string are
  // skipped, and statuses other than granted or declined are ignored. Both sets are only added to,
  // never cleared.
  if (!data) return;
  for (const auto& item : *data) {
    const auto* entry = PZTypeUtility::dictionaryValue(item);
    if (!entry) continue;
    const auto permission = PZTypeUtility::stringValue((*entry)["permission"]);
    const auto status = PZTypeUtility::stringValue((*entry)["status"]);
    if (!permission || !status) continue;
    if (*status == "granted") granted.insert(*permission);
    if (*status == "declined") declined.insert(*permission);
  }
}

std::uint64_t PZInternalUtility::currentTimeInMilliseconds() {
  return static_cast<std::uint64_t>(PZClock::now().microsecondsSince1970() / 1000);
}

void PZInternalUtility::validateAppID() {
  if (!PZSettings::appID())
    platform::Exception::raise(
        kInvalidOperation,
        "App ID not found. Add a string value with your app ID for the key PlazaAppID to "
        "the Info.plist or call [PZSettings setAppID:].");
}

void PZInternalUtility::validateURLSchemes() {
  validateAppID();
  const std::string scheme = appURLScheme();
  // Runs after the app ID check has passed, so the scheme named in the message includes the app
  // ID.
  if (!isRegisteredURLScheme(scheme))
    platform::Exception::raise(
        kInvalidOperation, scheme + " is not registered as a URL scheme. Please add it in your Info.plist");
}

bool PZInternalUtility::isRegisteredURLScheme(const std::string& scheme) {
  const auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return false;
  const auto* types = bundle->infoDictionary()["CFBundleURLTypes"].array();
  if (!types) return false;
  for (const auto& type : *types) {
    const auto* entry = type.dictionary();
    const auto* schemes = entry ? (*entry)["CFBundleURLSchemes"].array() : nullptr;
    if (schemes && schemes->contains(scheme)) return true;
  }
  return false;
}

bool PZInternalUtility::isRegisteredCanOpenURLScheme(const std::string& scheme) {
  const auto bundle = platform::Bundle::mainBundle();
  const auto* schemes = bundle ? bundle->infoDictionary()["LSApplicationQueriesSchemes"].array() : nullptr;
  return schemes && schemes->contains(scheme);
}

void PZInternalUtility::checkRegisteredCanOpenURLScheme(const std::string& scheme) {
  static platform::Mutex mutex;
  static auto* checked = new std::set<std::string>;
  {
    platform::MutexLock lock(mutex);
    // The scheme is recorded before the check, so each scheme is checked at most once per process,
    // even if that check raised. The exception is raised outside the lock.
    if (!checked->insert(scheme).second) return;
  }
  if (!isRegisteredCanOpenURLScheme(scheme))
    platform::Exception::raise(
        kInvalidOperation, scheme +
                               " is missing from your Info.plist under LSApplicationQueriesSchemes and is "
                               "required for iOS 9.0");
}

bool PZInternalUtility::isSafariBundleIdentifier(const std::string& identifier) {
  return identifier == "com.apple.mobilesafari" || identifier == "com.apple.SafariViewService";
}

Dictionary PZInternalUtility::dictionaryFromFBURL(const std::string& url) {
  const auto schemeEnd = url.find("://");
  const std::size_t hostStart = schemeEnd == std::string::npos ? 0 : schemeEnd + 3;
  const std::size_t hostEnd = std::min(url.find_first_of("/?#", hostStart), url.size());
  const std::string host = url.substr(hostStart, hostEnd - hostStart);
  const auto hash = url.find('#');
  const auto question = url.find('?');
  std::string query;
  if (question != std::string::npos && (hash == std::string::npos || question < hash))
    query = url.substr(question + 1, (hash == std::string::npos ? url.size() : hash) - question - 1);
  Dictionary result = PZUtility::dictionaryWithQueryString(query);
  if (host == "authorize" && hash != std::string::npos)
    for (const auto& [key, value] : PZUtility::dictionaryWithQueryString(url.substr(hash + 1)))
      result.set(key, value);
  return result;
}

namespace {

struct TransientObjects {
  platform::Mutex mutex;
  // Keyed by pointer identity. Each entry holds a strong reference, so a registered object stays
  // alive until its count falls back to zero.
  std::map<std::shared_ptr<void>, std::size_t> counts GUARDED_BY(mutex);
};

TransientObjects& transientObjects() {
  static auto* instance = new TransientObjects;
  return *instance;
}

}  // namespace

void PZInternalUtility::registerTransientObject(const std::shared_ptr<void>& object) {
  if (!object) return;
  platform::MutexLock lock(transientObjects().mutex);
  ++transientObjects().counts[object];
}

void PZInternalUtility::unregisterTransientObject(const std::shared_ptr<void>& object) {
  if (!object) return;
  std::shared_ptr<void> released;  // dropped after the lock, as its destructor may run anything
  {
    platform::MutexLock lock(transientObjects().mutex);
    auto& counts = transientObjects().counts;
    const auto found = counts.find(object);
    if (found != counts.end()) {
      if (--found->second == 0) {
        released = found->first;
        counts.erase(found);
      }
      // A found object returns here whatever its count. Only an object never registered, or
      // already fully released, reaches the log line.
      return;
    }
  }
  PZLogger::singleShotLogEntry(
      "developer_errors", "unregisterTransientObject:" + std::string("object") +
                              " count is 0. This may indicate a bug in the PlazaKit. Please file a report "
                              "at https://developers.plazakit.net/bugs.");
}

PZInternalUtility::OperatingSystemVersion PZInternalUtility::operatingSystemVersion() {
  // Parsed once per process. "17.2" gives major 17 and minor 2, then the loop stops because start
  // passes the end, so patch keeps its default. A non-numeric part reads as 0.
  static const OperatingSystemVersion version = [] {
    OperatingSystemVersion parsed;
    const std::string text = platform::Device::currentDevice()->systemVersion();
    long* parts[] = {&parsed.major, &parsed.minor, &parsed.patch};
    std::size_t start = 0;
    for (auto* part : parts) {
      if (start > text.size()) break;
      std::size_t end = text.find('.', start);
      if (end == std::string::npos) end = text.size();
      *part = std::strtol(text.substr(start, end - start).c_str(), nullptr, 10);
      start = end + 1;
    }
    return parsed;
  }();
  return version;
}

int PZInternalUtility::compareOperatingSystemVersion(const OperatingSystemVersion& a,
                                                     const OperatingSystemVersion& b) {
  // Compares major, then minor, then patch, so 16.4.1 against 17.0.0 gives -1.
  const auto tie = [](const OperatingSystemVersion& v) { return std::tie(v.major, v.minor, v.patch); };
  if (tie(a) < tie(b)) return -1;
  return tie(a) == tie(b) ? 0 : 1;
}

bool PZInternalUtility::isOSRunTimeVersionAtLeast(const OperatingSystemVersion& version) {
  return compareOperatingSystemVersion(operatingSystemVersion(), version) >= 0;
}

std::string PZInternalUtility::localizedString(const std::string&, const std::string& defaultValue) {
  // The key is ignored; the default text is returned as it is.
  return defaultValue;
}

bool PZInternalUtility::isValidUTF8(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // U8_NEXT moves i past one code point and sets c negative for an ill-formed or truncated
    // sequence.
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace platformkit
