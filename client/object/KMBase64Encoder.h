#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// Base64 text of bytes as the backend's "Bytes" form carries it: the standard alphabet with padding, one
// line; reading skips anything outside the alphabet.
class KMBase64Encoder {
 public:
  static std::string base64StringFromData(const platform::Data& data);
  static platform::Data dataFromBase64String(std::string_view string);
};
