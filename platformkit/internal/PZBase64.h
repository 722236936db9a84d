#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit {

// Standard Base64 with "=" padding and no line breaks; decoding pads short text and skips characters
// outside the alphabet.
class PZBase64 {
 public:
  PZBase64() = delete;

  static std::optional<platform::Data> decodeAsData(const std::optional<std::string>& text);
  static std::optional<std::string> decodeAsString(const std::optional<std::string>& text);
  static std::optional<std::string> encodeData(const std::optional<platform::Data>& data);
  static std::optional<std::string> encodeString(const std::optional<std::string>& text);
};

}  // namespace platformkit
