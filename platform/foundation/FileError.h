#pragma once

#include <string>
#include <system_error>

#include "platform/foundation/Error.h"

namespace platform {

// The codes of the platform's file errors that callers test.
inline constexpr long long kFileNoSuchFileError = 4;
inline constexpr long long kFileReadNoSuchFileError = 260;
inline constexpr long long kFileWriteInvalidFileNameError = 514;
inline constexpr long long kFileWriteFileExistsError = 516;

// The error the platform's file operations report for a failed system call on a path: the Cocoa domain
// with the code for the kind of failure, the path, and the system's own error beneath it.
Error fileReadError(const std::error_code& code, const std::string& path);
// As above for an operation that changes the file system (write, copy, move, remove): a missing item is
// code 4, an existing destination code 516.
Error fileWriteError(const std::error_code& code, const std::string& path);
// A name the file system must not be given (it would leave its folder).
Error invalidFileNameError(const std::string& path);

}  // namespace platform
