#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// Turns JSON values read from the backend or from disk back into field values: "__op" dictionaries into
// field operations and "__type" dictionaries into dates, bytes, files, pointers, geo points, relations and
// whole objects. Subclasses choose how a pointer finds its object.
class KMDecoder {
 public:
  virtual ~KMDecoder() = default;

  static std::shared_ptr<KMDecoder> objectDecoder();

  virtual platform::Value decodeObject(const platform::Value& object) const;
  platform::Value decodeDictionary(const platform::Dictionary& dictionary) const;
  platform::Value decodeArray(const platform::Array& array) const;

 protected:
  virtual platform::Value _decodePointerForClassName(const std::string& className,
                                                     const std::optional<std::string>& objectId) const;
  virtual platform::Value _decodePointerForClassNameLocalId(const std::string& className,
                                                            const std::string& localId) const;
};
