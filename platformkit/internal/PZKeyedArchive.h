#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit {

// The bytes the kit stores for an object in the user defaults or the keychain: the object's class name and
// its fields by archive key, as JSON text (dates and bytes tagged, as JSON has neither).
class PZKeyedArchive {
 public:
  PZKeyedArchive() = delete;

  static platform::Data archive(const std::string& className, const platform::Dictionary& fields);
  // The fields, or none when the bytes are not an archive of that class.
  static std::optional<platform::Dictionary> unarchive(const platform::Value& archive,
                                                       const std::string& className);
};

}  // namespace platformkit
