#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit {

class PZAccessToken;

// What app-event logging shares: the common parameters of every activities post, identifier checks, the
// anonymous and advertising identifiers, the token string a post carries, and the kit's library files.
class PZAppEventsUtility {
 public:
  PZAppEventsUtility() = delete;

  static constexpr std::size_t kMaxIdentifierLength = 40;

  static platform::Dictionary activityParametersDictionaryForEvent(const std::string& event,
                                                                   bool implicitEventsOnly,
                                                                   bool shouldAccessAdvertisingID);
  static std::optional<std::string> advertiserID();
  // 0 allowed, 1 disallowed, 2 unspecified (no advertising framework on the device).
  static int advertisingTrackingStatus();
  static std::string anonymousID();
  static std::optional<std::string> attributionID();
  static void persistAnonymousID(const std::string& identifier);
  static std::optional<std::string> retrievePersistedAnonymousID();
  static std::filesystem::path persistenceFilePath(const std::string& fileName);
  static void clearLibraryFiles();
  static void ensureOnMainThread();
  static std::string flushReasonToString(unsigned reason);
  static void logAndNotify(const std::string& message, bool allowLogAsDeveloperError = true);
  [[nodiscard]] static bool validateIdentifier(const std::optional<std::string>& identifier);
  [[nodiscard]] static bool regexValidateIdentifier(const std::string& identifier);
  static std::optional<std::string> tokenStringToUseFor(std::shared_ptr<PZAccessToken> token);
  static long long unixTimeNow();

  static std::string loggingResultNotificationName();
  static std::string anonymousIDFileName();
};

}  // namespace platformkit
