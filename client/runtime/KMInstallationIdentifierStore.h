#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/runtime/KMAsyncTaskQueue.h"
#include "client/runtime/KMPersistenceControllerProvider.h"
#include "client/runtime/TLTask.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

// Keeps the installation's one identifier (a lower-case UUID) in the persistence group under
// "installationId": read once, made the first time, cached in memory. Its operations run one at a time.
class KMInstallationIdentifierStore : public std::enable_shared_from_this<KMInstallationIdentifierStore> {
  struct Passkey {};

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;

  static std::shared_ptr<KMInstallationIdentifierStore> create(
      std::weak_ptr<KMPersistenceControllerProvider> dataSource);
  KMInstallationIdentifierStore(Passkey, std::weak_ptr<KMPersistenceControllerProvider> dataSource);

  // The identifier as a string; nil (not a failure) when the group could not be read or written, so that
  // the next call tries again.
  Task getInstallationIdentifierAsync();
  // Forgets the cached identifier and removes the stored one.
  Task clearInstallationIdentifierAsync();
  Task _clearCachedInstallationIdentifierAsync();

 private:
  Task loadInstallationIdentifierAsync();
  std::optional<std::string> cached() const;
  void setCached(std::optional<std::string> identifier);

  const std::weak_ptr<KMPersistenceControllerProvider> dataSource_;
  KMAsyncTaskQueue taskQueue_;
  mutable platform::Mutex mutex_;
  std::optional<std::string> installationIdentifier_ GUARDED_BY(mutex_);
};
