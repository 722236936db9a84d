#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"

// A small store of archived values in the device's keychain: one generic-password item per key, all under
// one service. Reads run side by side; writes and removals run alone.
class KMKeychainStore {
  struct Passkey {};

 public:
  static std::shared_ptr<KMKeychainStore> create(std::string service);
  KMKeychainStore(Passkey, std::string service);

  const std::string& service() const { return service_; }

  // The stored value, or nil when there is none or its bytes are not an archive.
  platform::Value objectForKey(const std::string& key) const;
  // Storing nil removes the key.
  [[nodiscard]] bool setObject(const platform::Value& object, const std::string& key);
  // False when the key held nothing.
  [[nodiscard]] bool removeObjectForKey(const std::string& key);
  // True when every item is gone (also when there were none); false when the items could not be read or one
  // could not be deleted.
  [[nodiscard]] bool removeAllObjects();

  std::optional<platform::Data> _dataForKey(const std::string& key) const;
  // Must run on the store's queue.
  [[nodiscard]] bool _removeObjectForKey(const std::string& key);

 private:
  platform::Dictionary query(const std::string& key) const;

  // Constant after construction.
  const std::string service_;
  const platform::Dictionary queryTemplate_;
  const std::shared_ptr<platform::DispatchQueue> synchronizationQueue_;
};
