#pragma once

#include <optional>
#include <string>

namespace platformkit {

// A URL taken apart as the system reads it: the kit builds and reads URLs of other applications and of its
// own scheme, whose text it cannot trust.
struct PZURL {
  std::string absoluteString;
  std::string scheme;
  std::string host;
  std::string path;
  // Still percent-encoded; empty when the URL has none.
  std::string query;

  // None when the text is not a URL with a scheme.
  static std::optional<PZURL> parse(const std::string& text);
};

}  // namespace platformkit
