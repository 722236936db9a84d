#pragma once

#include <memory>

class KMKeyValueCache;

// What offers the client's key-value cache to the controllers.
class KMKeyValueCacheProvider {
 public:
  virtual ~KMKeyValueCacheProvider() = default;
  virtual std::shared_ptr<KMKeyValueCache> keyValueCache() = 0;
};
