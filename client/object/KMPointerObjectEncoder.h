#pragma once

#include "client/object/KMPointerOrLocalIdObjectEncoder.h"

// Writes cloud objects as pointers by object id only: an unsaved object cannot be written.
class KMPointerObjectEncoder : public KMPointerOrLocalIdObjectEncoder {
 public:
  static std::shared_ptr<KMPointerObjectEncoder> objectEncoder();

  // Raises NSInternalInconsistencyException "Tried to save an object with a new, unsaved child." for an
  // object without an object id.
  platform::Value encodeKumoObject(const std::shared_ptr<KMObject>& object) const override;
};
