/*
 * Provides one shared encoder, made on first call, that raises kInternalInconsistency for any
 * KMObject it is asked to encode.
 */
#include "client/object/KMNoObjectEncoder.h"

#include "platform/foundation/Exception.h"

std::shared_ptr<KMNoObjectEncoder> KMNoObjectEncoder::objectEncoder() {
  static const auto encoder = std::make_shared<KMNoObjectEncoder>();
  return encoder;
}

platform::Value KMNoObjectEncoder::encodeKumoObject(const std::shared_ptr<KMObject>&) const {
  platform::Exception::raise(platform::Exception::kInternalInconsistency, "KMObjects are not allowed here.");
}
