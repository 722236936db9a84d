#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platform {

// JSON text to and from the dynamic value: booleans stay booleans, integers stay integers, and
// dictionaries keep the order of their keys in both directions.
class JSON {
 public:
  // The error domain and code of text that is not JSON.
  static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
  static constexpr long long kErrorCodeMalformed = 3840;
  // Deeper text is malformed: values are freed and written recursively, and text from elsewhere could
  // otherwise nest deep enough to overflow the stack.
  static constexpr std::size_t kMaximumDepth = 512;

  // The value of the text, or nil with `error` set when the text is not JSON.
  [[nodiscard]] static Value parse(std::string_view text, Error* error = nullptr);

  // Compact JSON text. A value that JSON cannot hold (nil, date, data, geo point, object reference, a
  // number that is not finite) raises NSInvalidArgumentException.
  static std::string write(const Value& value);
};

}  // namespace platform
