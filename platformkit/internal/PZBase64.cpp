/*
 * Decodes Base64 leniently and encodes it strictly through the platform codec. All four entry
 * points pass an absent input straight through as absent. Decoding keeps only alphabet characters,
 * refuses a length no Base64 group can produce, then restores the padding. Text decoding also
 * requires the bytes to be well-formed UTF-8.
 */
#include "platformkit/internal/PZBase64.h"

#include <unicode/utf8.h>

#include <cctype>

#include "platform/foundation/Base64.h"

namespace platformkit {
namespace {

bool isAlphabet(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
}

bool isUTF8(const platform::Data& bytes) {
  const auto* s = reinterpret_cast<const char*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<platform::Data> PZBase64::decodeAsData(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string clean;
  clean.reserve(text->size() + 3);
  // Everything outside A-Z, a-z, 0-9, '+' and '/' is dropped, so "ab cd\nef" cleans to "abcdef"
  // and is padded back to "abcdef==". A cleaned length of 5, 9, and so on leaves one lone
  // character that cannot make a byte, so it is refused.
  for (const char c : *text)
    if (isAlphabet(c)) clean.push_back(c);
  // Padding in the middle of the text counts as a foreign character; only the data characters matter.
  if (clean.size() % 4 == 1) return std::nullopt;
  while (clean.size() % 4) clean.push_back('=');
  return platform::base64Decode(clean);
}

std::optional<std::string> PZBase64::decodeAsString(const std::optional<std::string>& text) {
  const auto data = decodeAsData(text);
  if (!data || !isUTF8(*data)) return std::nullopt;
  return std::string(data->begin(), data->end());
}

std::optional<std::string> PZBase64::encodeData(const std::optional<platform::Data>& data) {
  if (!data) return std::nullopt;
  return platform::base64Encode(*data);
}

std::optional<std::string> PZBase64::encodeString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return encodeData(platform::Data(text->begin(), text->end()));
}

}  // namespace platformkit
