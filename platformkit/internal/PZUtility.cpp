/*
 * Encodes and decodes query strings. Building one is handed to the internal utility with no
 * invalid-object handler, while parsing splits on '&' and '=' and percent-decodes each side with
 * URLDecode.
 */
#include "platformkit/internal/PZUtility.h"

#include <cctype>

#include "platformkit/internal/PZInternalUtility.h"

namespace platformkit {

std::optional<std::string> PZUtility::queryStringWithDictionary(const platform::Dictionary& dictionary,
                                                                std::shared_ptr<platform::Error>* error) {
  return PZInternalUtility::queryStringWithDictionary(dictionary, error, nullptr);
}

platform::Dictionary PZUtility::dictionaryWithQueryString(const std::string& query) {
  platform::Dictionary result;
  std::size_t start = 0;
  // Using <= lets the last part be read even when it is empty; after that part, start passes the
  // size. An empty query yields an empty dictionary, and "a=1&&b" yields a:"1" and b:"" with the
  // empty part skipped.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string part = query.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    const std::size_t equals = part.find('=');
    const auto key = URLDecode(part.substr(0, equals));
    // A part with no '=' gets an empty value. Only the first '=' splits, so "k=a=b" gives k:"a=b".
    const auto value = URLDecode(equals == std::string::npos ? "" : part.substr(equals + 1));
    // A pair whose key or value fails to decode is dropped, and the other pairs are kept.
    if (key && value) result.set(*key, *value);
  }
  return result;
}

std::string PZUtility::URLEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only letters, digits and - . _ ~ pass through. Everything else, space included, becomes %XX
    // in uppercase hex, so "a b/é" gives "a%20b%2F%C3%A9".
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

std::optional<std::string> PZUtility::URLDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // '+' decodes as a space, so a literal plus must arrive as %2B.
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // An escape needs two more characters, so "%4" at the end gives none.
      if (i + 2 >= text.size()) return std::nullopt;
      const auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      const int high = hex(text[i + 1]);
      const int low = hex(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // The decoded bytes must be valid UTF-8, so "%FF" gives none.
  if (!PZInternalUtility::isValidUTF8(out)) return std::nullopt;
  return out;
}

}  // namespace platformkit
