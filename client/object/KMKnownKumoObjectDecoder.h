#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "client/object/KMDecoder.h"

class KMObject;

// A decoder that hands back objects already in hand for the ids they carry, so that merging a fetch or save
// result keeps the very children the caller holds.
class KMKnownKumoObjectDecoder : public KMDecoder {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using FetchedObjects = std::unordered_map<std::string, std::shared_ptr<KMObject>>;

  KMKnownKumoObjectDecoder(Passkey, FetchedObjects fetchedObjects)
      : fetchedObjects_(std::move(fetchedObjects)) {}
  static std::shared_ptr<KMKnownKumoObjectDecoder> decoderWithFetchedObjects(FetchedObjects fetchedObjects);

  const FetchedObjects& fetchedObjects() const { return fetchedObjects_; }

 protected:
  platform::Value _decodePointerForClassName(const std::string& className,
                                             const std::optional<std::string>& objectId) const override;

 private:
  const FetchedObjects fetchedObjects_;
};
