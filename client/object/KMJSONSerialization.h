#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// JSON conveniences of the client: serialising values the object model has encoded, and reading JSON
// from bytes, text and files with the client's log line on failure.
class KMJSONSerialization {
 public:
  // Raises NSInvalidArgumentException "KMObject values must be serializable to JSON" for a value JSON
  // cannot hold.
  static platform::Data dataFromJSONObject(const platform::Value& object);
  static std::string stringFromJSONObject(const platform::Value& object);

  // Nil, with an Error log line, when the text is not JSON.
  static platform::Value JSONObjectFromData(const platform::Data& data);
  static platform::Value JSONObjectFromString(std::string_view string);
  // Nil without a log line when there is no file at the path.
  static platform::Value JSONObjectFromFileAtPath(const std::string& path);
};
