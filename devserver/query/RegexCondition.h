// The $regex condition: a pattern with the i, m, x and s options, matched anywhere in a string field.
#pragma once

#include <string_view>

#include "QueryBudget.h"
#include "ValueCompare.h"

namespace devserver {

// Throws QueryFailure on a bad pattern or option.
// Every match counts its time against `budget`, which must outlive the test.
ValueTest compileRegex(std::string_view pattern, std::string_view options, QueryBudget& budget);

}  // namespace devserver
