/*
 * Wraps the platform JSON reader and writer. Writing turns any platform exception into one
 * kInvalidArgument with a fixed message. Every read path goes through parseLogged, which logs the
 * parse error at Error level whenever the result is nil.
 */
#include "client/object/KMJSONSerialization.h"

#include <cerrno>
#include <fstream>
#include <sstream>

#include "client/runtime/KMLogger.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"

namespace {

platform::Value parseLogged(std::string_view text) {
  platform::Error error;
  platform::Value value = platform::JSON::parse(text, &error);
  if (value.isNil())
    KMLogger::sharedLogger()->logMessageWithLevel(KMLoggingLevelError, KMLoggingTagCommon,
                                                  "JSON deserialization failed with error: %@",
                                                  error.description());
  return value;
}

}  // namespace

std::string KMJSONSerialization::stringFromJSONObject(const platform::Value& object) {
  try {
    return platform::JSON::write(object);
  } catch (const platform::Exception&) {
    platform::Exception::raise(platform::Exception::kInvalidArgument,
                               "KMObject values must be serializable to JSON");
  }
}

platform::Data KMJSONSerialization::dataFromJSONObject(const platform::Value& object) {
  const std::string text = stringFromJSONObject(object);
  return platform::Data(text.begin(), text.end());
}

platform::Value KMJSONSerialization::JSONObjectFromData(const platform::Data& data) {
  // Views the bytes as text in place for the parser.
  return parseLogged(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

platform::Value KMJSONSerialization::JSONObjectFromString(std::string_view string) {
  return parseLogged(string);
}

platform::Value KMJSONSerialization::JSONObjectFromFileAtPath(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) {
    // A missing file is an ordinary nil result with no log line. Any other open failure is sent
    // through the logged parse with empty text.
    if (errno == ENOENT) return {};
    return parseLogged({});
  }
  std::ostringstream contents;
  // Reads the whole file through its stream buffer.
  contents << stream.rdbuf();
  return parseLogged(contents.str());
}
