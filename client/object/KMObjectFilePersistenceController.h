#pragma once

#include <memory>
#include <string>

#include "client/runtime/KMPersistenceGroup.h"
#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

class KMObject;
class KMPersistenceControllerProvider;

// Loads, stores and removes single objects (the current user, the current installation) as object files
// under keys of the persistence group, holding the key's lock around each access.
class KMObjectFilePersistenceController {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;

  KMObjectFilePersistenceController(Passkey, std::weak_ptr<KMPersistenceControllerProvider> dataSource)
      : dataSource_(std::move(dataSource)) {}
  static std::shared_ptr<KMObjectFilePersistenceController> controllerWithDataSource(
      std::weak_ptr<KMPersistenceControllerProvider> dataSource);

  // The stored object, or nil when the key holds nothing or what it holds cannot be read.
  Task loadPersistentObjectAsyncForKey(const std::string& key);
  // Fails when the object cannot be encoded (an unsaved child) or the write fails; nothing is half-written.
  Task persistObjectAsync(const std::shared_ptr<KMObject>& object, const std::string& key);
  Task removePersistentObjectAsyncForKey(const std::string& key);

  std::shared_ptr<TLTask<std::shared_ptr<KMPersistenceGroup>>> _getPersistenceGroupAsync();

 private:
  const std::weak_ptr<KMPersistenceControllerProvider> dataSource_;
};
