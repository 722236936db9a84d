#pragma once

#include <memory>

class KMKeychainStore;

// What offers the client's keychain store to the controllers.
class KMKeychainStoreProvider {
 public:
  virtual ~KMKeychainStoreProvider() = default;
  virtual std::shared_ptr<KMKeychainStore> keychainStore() = 0;
};
