#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platformkit {

// Helpers every part of the kit leans on: URLs on the social network's hosts, query strings, JSON text,
// the Info.plist's URL schemes, the system version and the kit's clock in milliseconds.
class PZInternalUtility {
 public:
  PZInternalUtility() = delete;

  using ErrorOut = std::shared_ptr<platform::Error>*;
  // Given a value that is not a string, answers the value to write instead (nil drops it); setting the
  // flag stops the whole walk.
  using InvalidObjectHandler = std::function<platform::Value(const platform::Value& value, bool* stop)>;

  struct OperatingSystemVersion {
    long major = 0;
    long minor = 0;
    long patch = 0;
  };

  static std::string appURLScheme();
  // A URL of the application's own scheme, which other applications use to answer it.
  static std::optional<std::string> appURLWithHost(const std::string& host, const std::string& path,
                                                   const platform::Dictionary& queryParameters,
                                                   ErrorOut error);
  static std::optional<std::string> plazaURLWithHostPrefix(const std::string& hostPrefix,
                                                           const std::string& path,
                                                           const platform::Dictionary& queryParameters,
                                                           const std::optional<std::string>& defaultVersion,
                                                           ErrorOut error);
  static std::optional<std::string> URLWithScheme(const std::string& scheme, const std::string& host,
                                                  const std::string& path,
                                                  const platform::Dictionary& queryParameters,
                                                  ErrorOut error);
  static bool isBrowserURL(const std::string& url);
  static bool isPlazaBundleIdentifier(const std::string& identifier);
  // The kit's transfers neither store nor send cookies, so there are none of the dialog host to delete.
  static void deletePlazaCookies() {}

  static std::optional<std::string> queryStringWithDictionary(const platform::Dictionary& dictionary,
                                                              ErrorOut error,
                                                              const InvalidObjectHandler& handler);
  static platform::Value convertRequestValue(const platform::Value& value);
  static std::optional<std::string> JSONStringForObject(const platform::Value& object, ErrorOut error,
                                                        const InvalidObjectHandler& handler);
  // Fragments (a bare number or string) are accepted; no text gives nil and no error.
  static platform::Value objectForJSONString(const std::optional<std::string>& text, ErrorOut error);
  static void extractPermissionsFromResponse(const platform::Value& response, std::set<std::string>& granted,
                                             std::set<std::string>& declined);
  static std::uint64_t currentTimeInMilliseconds();

  static void validateAppID();
  static void validateURLSchemes();
  static bool isRegisteredURLScheme(const std::string& scheme);
  static bool isRegisteredCanOpenURLScheme(const std::string& scheme);
  // Each scheme is checked once per process; a scheme missing from the query schemes raises.
  static void checkRegisteredCanOpenURLScheme(const std::string& scheme);
  static bool isSafariBundleIdentifier(const std::string& identifier);
  // The URL's query as a dictionary; for the host "authorize" the fragment's entries are added over it.
  static platform::Dictionary dictionaryFromFBURL(const std::string& url);
  // Keeps an object alive until it is unregistered as often as it was registered.
  static void registerTransientObject(const std::shared_ptr<void>& object);
  static void unregisterTransientObject(const std::shared_ptr<void>& object);
  static OperatingSystemVersion operatingSystemVersion();
  static bool isOSRunTimeVersionAtLeast(const OperatingSystemVersion& version);
  static int compareOperatingSystemVersion(const OperatingSystemVersion& a, const OperatingSystemVersion& b);

  // The text of a key of the kit's string table; the kit ships only its defaults.
  static std::string localizedString(const std::string& key, const std::string& defaultValue);
  static bool isValidUTF8(std::string_view text);
};

}  // namespace platformkit
