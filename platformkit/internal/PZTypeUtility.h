#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit {

// Lenient readings of values that came from JSON or the property list: a value of the wrong kind reads as
// nil, 0 or false, never as an error.
class PZTypeUtility {
 public:
  PZTypeUtility() = delete;

  static platform::Value objectValue(const platform::Value& value);
  static const platform::Array* arrayValue(const platform::Value& value) { return value.array(); }
  static const platform::Dictionary* dictionaryValue(const platform::Value& value) {
    return value.dictionary();
  }
  // A string as is, a number as its decimal text; else none. URLs are strings here.
  static std::optional<std::string> stringValue(const platform::Value& value);
  static std::optional<std::string> URLValue(const platform::Value& value);
  static bool boolValue(const platform::Value& value);
  static long long integerValue(const platform::Value& value);
  static unsigned long long unsignedIntegerValue(const platform::Value& value);
};

}  // namespace platformkit
