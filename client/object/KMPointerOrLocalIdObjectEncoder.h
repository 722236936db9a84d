#pragma once

#include "client/object/KMEncoder.h"

// Writes cloud objects as pointers: by object id, or by a local id for an object not yet saved.
class KMPointerOrLocalIdObjectEncoder : public KMEncoder {
 public:
  static std::shared_ptr<KMPointerOrLocalIdObjectEncoder> objectEncoder();

  platform::Value encodeKumoObject(const std::shared_ptr<KMObject>& object) const override;
};
