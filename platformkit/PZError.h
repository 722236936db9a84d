/*
 * Declares the kit's error domain, its numeric codes, its user-info key names and static factories
 * that build platform::Error values, plus a check for network failures. Its functions are defined
 * in PZError.cpp.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"

namespace platformkit {

// The kit's expected failures: errors in its own domain with its codes and user-info keys.
class PZError {
 public:
  // Only static members, so no instance can be made.
  PZError() = delete;

  // Values 4 and 5 are not defined. The underlying type is long long, to match the code parameter
  // of errorWithCode.
  enum Code : long long {
    kEncryption = 1,
    kInvalidArgument = 2,
    kUnknown = 3,
    kNonTextMimeTypeReturned = 6,
    kProtocolMismatch = 7,
    kZozedRequestZozedAPI = 8,
    kDialogUnavailable = 9,
    kAccessTokenRequired = 10,
    kAppVersionUnsupported = 11,
    kBrowserUnavailable = 12,
  };

  // User-info keys (the platform's own keys travel under their platform names).
  static const std::string& argumentCollectionKey();
  // Each key getter returns a reference to a string that lives for the whole process, so callers
  // may keep it.
  static const std::string& argumentNameKey();
  static const std::string& argumentValueKey();
  static const std::string& developerMessageKey();
  static const std::string& localizedDescriptionKey();
  static const std::string& localizedErrorTitleKey();
  static const std::string& errorCategoryKey();
  static const std::string& zozedErrorCodeKey();
  static const std::string& zozedErrorSubcodeKey();
  static const std::string& HTTPStatusCodeKey();
  static const std::string& parsedJSONResponseKey();
  // These four are the platform's own key names, used as they are, without the kit's prefix.
  static constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";
  static constexpr const char* kLocalizedRecoverySuggestionKey = "NSLocalizedRecoverySuggestion";
  static constexpr const char* kLocalizedRecoveryOptionsKey = "NSLocalizedRecoveryOptions";
  static constexpr const char* kRecoveryAttempterKey = "NSRecoveryAttempter";

  static std::string errorDomain();

  using ErrorPtr = std::shared_ptr<platform::Error>;
  // Without userInfo, the user info starts empty.
  static ErrorPtr errorWithCode(long long code, const std::optional<std::string>& message = std::nullopt,
                                ErrorPtr underlyingError = nullptr);
  static ErrorPtr errorWithCode(long long code, const platform::Dictionary& userInfo,
                                const std::optional<std::string>& message, ErrorPtr underlyingError);
  // Records the name and value under argumentNameKey and argumentValueKey, with code
  // kInvalidArgument.
  static ErrorPtr invalidArgumentErrorWithName(const std::string& name, const platform::Value& value,
                                               const std::optional<std::string>& message,
                                               ErrorPtr underlyingError = nullptr);
  // Like invalidArgumentErrorWithName, but the value key holds the bad item and
  // argumentCollectionKey holds the whole collection.
  static ErrorPtr invalidCollectionErrorWithName(const std::string& name, const platform::Value& collection,
                                                 const platform::Value& item,
                                                 const std::optional<std::string>& message,
                                                 ErrorPtr underlyingError = nullptr);
  static ErrorPtr requiredArgumentErrorWithName(const std::string& name,
                                                const std::optional<std::string>& message,
                                                ErrorPtr underlyingError = nullptr);
  // Always code kUnknown, with the message as the developer message.
  static ErrorPtr unknownErrorWithMessage(const std::string& message);
  // False for a null error.
  static bool errorIsNetworkError(const ErrorPtr& error);
};

}  // namespace platformkit
