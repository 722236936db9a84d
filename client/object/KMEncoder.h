#pragma once

#include <memory>

#include "platform/foundation/Value.h"

class KMObject;

// Turns a value of an object's field into its JSON-ready form ("__type" dictionaries for dates, bytes,
// files, pointers, geo points and relations). Each encoder subclass has its own rule for cloud objects.
class KMEncoder {
 public:
  virtual ~KMEncoder() = default;

  static std::shared_ptr<KMEncoder> objectEncoder();

  platform::Value encodeObject(const platform::Value& object) const;
  // The rule for cloud objects; this base encoder has none and gives nil.
  virtual platform::Value encodeKumoObject(const std::shared_ptr<KMObject>& object) const;
};
