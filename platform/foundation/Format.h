#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

// Fills a printf-style format whose arguments are dynamic values, as the platform's string formatting did:
// "%@" prints a value's description, the integer, floating, "%s", "%c" and "%p" conversions take numbers
// and strings with their flags, width and precision, and "%%" is a percent sign. A missing argument prints
// as "(null)"; arguments left over are ignored.
std::string formatString(std::string_view format, const std::vector<Value>& arguments);

template <class... Args>
std::string format(std::string_view format, Args&&... arguments) {
  return formatString(format, std::vector<Value>{Value(std::forward<Args>(arguments))...});
}

}  // namespace platform
