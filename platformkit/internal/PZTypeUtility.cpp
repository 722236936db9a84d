/*
 * Reads loose values as one kind each, letting strings and numbers stand in for each other where
 * the code allows and answering none, 0 or false otherwise.
 */
#include "platformkit/internal/PZTypeUtility.h"

#include <cctype>
#include <cstdlib>

namespace platformkit {

using platform::Value;

Value PZTypeUtility::objectValue(const Value& value) {
  // JSON null becomes nil, and every other value passes through.
  return value.isNull() ? Value() : value;
}

std::optional<std::string> PZTypeUtility::stringValue(const Value& value) {
  if (const auto* text = value.string()) return *text;
  if (const auto* number = value.number()) return number->stringValue();
  return std::nullopt;
}

std::optional<std::string> PZTypeUtility::URLValue(const Value& value) {
  const auto* text = value.string();
  // An empty string is rejected, and so is any string with whitespace or a control character below
  // 0x20 anywhere in it.
  if (!text || text->empty()) return std::nullopt;
  for (const unsigned char c : *text)
    if (std::isspace(c) || c < 0x20) return std::nullopt;
  return *text;
}

bool PZTypeUtility::boolValue(const Value& value) {
  if (const auto* number = value.number()) return number->boolValue();
  if (const auto* text = value.string()) {
    // The platform's reading of text: skips blanks, then Y, y, T, t or a non-zero digit means true.
    std::size_t at = 0;
    while (at < text->size() && std::isspace(static_cast<unsigned char>((*text)[at]))) ++at;
    if (at < text->size() && ((*text)[at] == '+' || (*text)[at] == '-')) ++at;
    while (at < text->size() && (*text)[at] == '0') ++at;
    // "  -007" skips the blanks, the sign and the zeros to reach '7', giving true. "0", "000" and
    // "" reach the end and give false, and "no" gives false.
    if (at >= text->size()) return false;
    const char c = (*text)[at];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  // Other kinds read as false when nil or null, and true otherwise, even for an empty array.
  return !objectValue(value).isNil();
}

long long PZTypeUtility::integerValue(const Value& value) {
  if (const auto* number = value.number()) return number->longLongValue();
  // strtoll reads only leading digits: "12abc" is 12 and "abc" is 0. Text out of range saturates
  // at the long long limits.
  if (const auto* text = value.string()) return std::strtoll(text->c_str(), nullptr, 10);
  return 0;
}

unsigned long long PZTypeUtility::unsignedIntegerValue(const Value& value) {
  if (const auto* number = value.number()) {
    // A positive floating-point number converts; zero, negatives and NaN give 0, since NaN > 0 is
    // false.
    if (number->isFloatingPoint()) return number->doubleValue() > 0 ? number->unsignedLongLongValue() : 0;
    // A negative signed integer wraps, so -1 becomes 2^64 - 1, unlike a negative string, which
    // gives 0 below.
    return number->isUnsigned() || number->longLongValue() >= 0
               ? number->unsignedLongLongValue()
               : static_cast<unsigned long long>(number->longLongValue());
  }
  const long long integer = integerValue(value);
  return integer < 0 ? 0 : static_cast<unsigned long long>(integer);
}

}  // namespace platformkit
