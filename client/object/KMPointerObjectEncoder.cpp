/*
 * Narrows the pointer-or-local-id encoder so that an object without an object id raises instead of
 * being given a local id. Otherwise it defers to the base class for the pointer dictionary.
 */
#include "client/object/KMPointerObjectEncoder.h"

#include "client/object/KMObject.h"
#include "platform/foundation/Exception.h"

std::shared_ptr<KMPointerObjectEncoder> KMPointerObjectEncoder::objectEncoder() {
  // One shared encoder, built on the first call.
  static const auto encoder = std::make_shared<KMPointerObjectEncoder>();
  return encoder;
}

platform::Value KMPointerObjectEncoder::encodeKumoObject(const std::shared_ptr<KMObject>& object) const {
  // The check comes before the base call, so no local id is ever requested for an unsaved object.
  if (!object->objectId())
    platform::Exception::raise(platform::Exception::kInternalInconsistency,
                               "Tried to save an object with a new, unsaved child.");
  return KMPointerOrLocalIdObjectEncoder::encodeKumoObject(object);
}
