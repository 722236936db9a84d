#pragma once

#include <memory>

class KMOfflineStore;

// What offers the offline store, when the local datastore is on, to the controllers.
class KMOfflineStoreProvider {
 public:
  virtual ~KMOfflineStoreProvider() = default;
  virtual std::shared_ptr<KMOfflineStore> offlineStore() = 0;
  virtual void setOfflineStore(std::shared_ptr<KMOfflineStore> offlineStore) = 0;
  virtual bool isOfflineStoreLoaded() = 0;
};
