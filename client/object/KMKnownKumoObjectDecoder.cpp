/*
 * Decodes pointers by looking up their object id among the objects it was given and returning that
 * same instance. Pointers without an id, or with an id not in the map, go to the base decoder.
 */
#include "client/object/KMKnownKumoObjectDecoder.h"

#include "client/object/KMObject.h"

std::shared_ptr<KMKnownKumoObjectDecoder> KMKnownKumoObjectDecoder::decoderWithFetchedObjects(
    FetchedObjects fetchedObjects) {
  return std::make_shared<KMKnownKumoObjectDecoder>(Passkey{}, std::move(fetchedObjects));
}

platform::Value KMKnownKumoObjectDecoder::_decodePointerForClassName(
    const std::string& className, const std::optional<std::string>& objectId) const {
  if (objectId) {
    if (const auto found = fetchedObjects_.find(*objectId); found != fetchedObjects_.end())
      return found->second;
  }
  return KMDecoder::_decodePointerForClassName(className, objectId);
}
