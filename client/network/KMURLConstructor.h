#pragma once

#include <optional>
#include <string>

// Builds a URL from a base URL with its path and query replaced.
class KMURLConstructor {
 public:
  KMURLConstructor() = delete;

  // A given path or query replaces the base's own; raises NSInvalidArgumentException for a base that does not
  // parse as a URL.
  static std::string URLFromAbsoluteString(const std::string& string, const std::optional<std::string>& path,
                                           const std::optional<std::string>& query);
};
