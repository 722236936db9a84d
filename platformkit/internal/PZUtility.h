/*
 * Exposes query-string building and parsing, and percent-encoding, as static calls on a class that
 * cannot be instantiated.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platformkit {

// The public query-string and percent-encoding helpers.
class PZUtility {
 public:
  PZUtility() = delete;

  static std::optional<std::string> queryStringWithDictionary(const platform::Dictionary& dictionary,
                                                              std::shared_ptr<platform::Error>* error);
  static platform::Dictionary dictionaryWithQueryString(const std::string& query);
  static std::string URLEncode(const std::string& text);
  // Gives none when an escape is cut short, contains a non-hex digit, or decodes to bytes that are
  // not UTF-8.
  static std::optional<std::string> URLDecode(const std::string& text);
};

}  // namespace platformkit
