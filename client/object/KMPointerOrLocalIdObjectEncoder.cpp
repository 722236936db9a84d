/*
 * Encodes a cloud object as a {"__type": "Pointer"} dictionary with its class name. It carries the
 * object id when there is one, and otherwise a local id.
 */
#include "client/object/KMPointerOrLocalIdObjectEncoder.h"

#include "client/object/KMObject.h"

std::shared_ptr<KMPointerOrLocalIdObjectEncoder> KMPointerOrLocalIdObjectEncoder::objectEncoder() {
  static const auto encoder = std::make_shared<KMPointerOrLocalIdObjectEncoder>();
  return encoder;
}

platform::Value KMPointerOrLocalIdObjectEncoder::encodeKumoObject(
    const std::shared_ptr<KMObject>& object) const {
  // The object id takes precedence; the local id is asked for only when the object has no id.
  if (const auto objectId = object->objectId())
    return platform::Dictionary{
        {"__type", "Pointer"}, {"objectId", *objectId}, {"className", object->kumoClassName()}};
  // Both forms differ only in the key that identifies the object, "objectId" or "localId".
  return platform::Dictionary{{"__type", "Pointer"},
                              {"localId", object->getOrCreateLocalId()},
                              {"className", object->kumoClassName()}};
}
