#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Mutex.h"

namespace platformkit {

class PZAccessTokenCaching;

using OptionalString = std::optional<std::string>;
using LoggingBehaviors = std::set<std::string>;

// The kit's process-wide settings: read lazily from the main bundle's information dictionary, each
// replaceable by a setter; the limit on event and data usage lives in the user defaults.
class PZSettings {
 public:
  PZSettings() = delete;

  static OptionalString appID();
  static void setAppID(OptionalString value);
  static OptionalString appURLSchemeSuffix();
  static void setAppURLSchemeSuffix(OptionalString value);
  static OptionalString clientToken();
  static void setClientToken(OptionalString value);
  static OptionalString displayName();
  static void setDisplayName(OptionalString value);
  static OptionalString plazaDomainPart();
  static void setPlazaDomainPart(OptionalString value);
  static double JPEGCompressionQuality();
  static void setJPEGCompressionQuality(double quality);

  static LoggingBehaviors loggingBehavior();
  static void setLoggingBehavior(const LoggingBehaviors& behaviors);
  static void enableLoggingBehavior(const std::string& behavior);
  static void disableLoggingBehavior(const std::string& behavior);
  static bool isLoggingBehaviorEnabled(const std::string& behavior);
  // "info", "warning" or none: the "debug" parameter of every request.
  static OptionalString zozedAPIDebugParamValue();

  static bool isZozedErrorRecoveryDisabled();
  static void setZozedErrorRecoveryDisabled(bool disabled);
  static bool limitEventAndDataUsage();
  static void setLimitEventAndDataUsage(bool limit);
  static std::string legacyUserDefaultTokenInformationKeyName();
  static void setLegacyUserDefaultTokenInformationKeyName(const std::string& name);
  static std::string sdkVersion() { return "4.7.1"; }
  static OptionalString userAgentSuffix();
  static void setUserAgentSuffix(OptionalString suffix);

  static std::shared_ptr<PZAccessTokenCaching> accessTokenCache();
  static void setAccessTokenCache(std::shared_ptr<PZAccessTokenCaching> cache);

  // Forgets every value set or read, as at the start of a process (tests simulate launches with it).
  static void reset();

  // The one lock over the settings' values and the logger's tables: connections and configuration
  // callbacks log from their own threads.
  static platform::Mutex& mutex();
};

}  // namespace platformkit
