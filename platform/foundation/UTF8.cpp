/*
 * Checks UTF-8 with ICU's decoding macro and converts between bytes and text, copying in both
 * directions.
 */
#include "platform/foundation/UTF8.h"

#include <unicode/utf8.h>

#include <cstdint>

namespace platform {

bool isValidUTF8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves i past one sequence and sets c negative when that sequence is malformed.
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

std::optional<std::string> stringFromUTF8Data(const Data& data) {
  std::string text(data.begin(), data.end());
  if (!isValidUTF8(text)) return std::nullopt;
  return text;
}

Data dataFromString(std::string_view text) {
  return Data(text.begin(), text.end());
}

std::string asciiLowercase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace platform
