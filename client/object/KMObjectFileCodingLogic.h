#pragma once

#include <memory>

#include "platform/foundation/Value.h"

class KMDecoder;
class KMObject;

// Fills an object from the dictionary of its object file, in the current form and in the older one ("id",
// "created_at", "updated_at" and "pointers" at the top level). Users fill their session too.
class KMObjectFileCodingLogic {
 public:
  virtual ~KMObjectFileCodingLogic() = default;

  static std::shared_ptr<KMObjectFileCodingLogic> codingLogic();

  virtual void updateObject(const std::shared_ptr<KMObject>& object, const platform::Dictionary& dictionary,
                            const KMDecoder& decoder);
};
