#pragma once

#include <memory>

#include "client/object/KMObjectFileCodingLogic.h"

// Reads a user's object file: the session token and authentication data kept at its top level (older files
// wrote them there), then the object's own data.
class KMUserFileCodingLogic : public KMObjectFileCodingLogic {
 public:
  static std::shared_ptr<KMUserFileCodingLogic> codingLogic();

  void updateObject(const std::shared_ptr<KMObject>& object, const platform::Dictionary& dictionary,
                    const KMDecoder& decoder) override;
};
