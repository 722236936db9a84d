#pragma once

#include <string>
#include <system_error>

#include "platform/foundation/Error.h"

namespace platform {

// The error the platform's file operations report for a failed system call on a path: the Cocoa domain
// with the code for the kind of failure, the path, and the system's own error beneath it.
Error fileReadError(const std::error_code& code, const std::string& path);

}  // namespace platform
