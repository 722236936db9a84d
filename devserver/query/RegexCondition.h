// The $regex condition: a pattern with the i, m, x and s options, matched anywhere in a string field.
#pragma once

#include <string_view>

#include "ValueCompare.h"

namespace devserver {

// Throws QueryFailure on a bad pattern or option.
ValueTest compileRegex(std::string_view pattern, std::string_view options);

}  // namespace devserver
