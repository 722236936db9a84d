#pragma once

#include <memory>

#include "platform/foundation/Value.h"

class KMDecoder;
class KMEncoder;
class KMObject;

// One object as the UTF-8 JSON of an object file: {"classname": …, "data": the state's dictionary form}.
class KMObjectFileCoder {
 public:
  // Raises what the encoder raises (an unsaved child with the pointer encoder).
  static platform::Data dataFromObject(const std::shared_ptr<KMObject>& object, const KMEncoder& encoder);
  // Empty when the bytes are not a JSON object naming a class.
  static std::shared_ptr<KMObject> objectFromData(const platform::Data& data, const KMDecoder& decoder);
};
