#pragma once

#include "client/object/KMEncoder.h"

// An encoder for places where cloud objects may not appear.
class KMNoObjectEncoder : public KMEncoder {
 public:
  static std::shared_ptr<KMNoObjectEncoder> objectEncoder();

  // Raises NSInternalInconsistencyException "KMObjects are not allowed here.".
  platform::Value encodeKumoObject(const std::shared_ptr<KMObject>& object) const override;
};
