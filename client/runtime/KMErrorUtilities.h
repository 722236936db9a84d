#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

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
