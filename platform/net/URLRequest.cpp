/*
 * Implements HTTPHeaders' case-insensitive set and get as linear scans over the ordered field
 * list.
 */
#include "platform/net/URLRequest.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

// Names of different lengths never match. Each byte goes through unsigned char before tolower,
// whose argument must not be a negative char.
bool sameName(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

}  // namespace

// Replacing keeps the field's position and first spelling, so set("content-type", x) after
// "Content-Type" keeps "Content-Type".
void HTTPHeaders::set(std::string name, std::string value) {
  for (auto& field : fields_) {
    if (sameName(field.first, name)) {
      field.second = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::move(name), std::move(value));
}

std::optional<std::string> HTTPHeaders::get(std::string_view name) const {
  for (const auto& field : fields_) {
    if (sameName(field.first, name)) return field.second;
  }
  return std::nullopt;
}

}  // namespace platform
