#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// An object whose values a walk of an object graph descends into (cloud objects): its keys and the value
// under each.
class KMTraversable {
 public:
  virtual ~KMTraversable() = default;

  virtual std::vector<std::string> allKeys() const = 0;
  virtual platform::Value objectForKey(const std::string& key) const = 0;
};
