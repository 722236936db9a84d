#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

// The codes of the "Kumo" errors the client makes or acts on; the backend's replies use the same numbers.
namespace KMErrorCode {
inline constexpr long long kInternalServer = 1;
inline constexpr long long kConnectionFailed = 100;
inline constexpr long long kObjectNotFound = 101;
inline constexpr long long kMissingObjectId = 104;
inline constexpr long long kInvalidPointer = 106;
inline constexpr long long kInvalidJSON = 107;
inline constexpr long long kOperationForbidden = 119;
inline constexpr long long kCacheMiss = 120;
inline constexpr long long kUserIdMismatch = 123;
inline constexpr long long kUsernameMissing = 200;
inline constexpr long long kUserPasswordMissing = 201;
inline constexpr long long kUsernameTaken = 202;
inline constexpr long long kUserCannotBeAlteredWithoutSession = 206;
inline constexpr long long kAccountAlreadyLinked = 208;
}  // namespace KMErrorCode

// Builds the client's errors (domain "Kumo"), from a code and message or from an error reply of the
// backend, and writes each one to the log unless told not to.
class KMErrorUtilities {
 public:
  static constexpr const char* kErrorDomain = "Kumo";

  static std::shared_ptr<platform::Error> errorWithCode(long long code, const std::string& message,
                                                        bool shouldLog = true);
  // The result carries "code" and "error"; all of it becomes the error's user info.
  static std::shared_ptr<platform::Error> errorFromResult(const platform::Dictionary& result,
                                                          bool shouldLog = true);
};
