#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/runtime/KMCoreManagerDataSource.h"
#include "client/runtime/TLTask.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

class KMCommandRunning;
class KMCoreManager;
class KMFileManager;
class KMInstallationIdentifierStore;
class KMKeyValueCache;
class KMKeychainStore;
class KMOfflineStore;
class KMPersistenceController;

// The root object of the configured client: owns its stores and services and the core manager, and makes
// each of them on first use behind its own queue. Its getters may be called from any thread.
class KumoManager final : public KMCoreManagerDataSource, public std::enable_shared_from_this<KumoManager> {
  struct Passkey {};

 public:
  static std::shared_ptr<KumoManager> create(std::string applicationId, std::string clientKey);
  KumoManager(Passkey, std::string applicationId, std::string clientKey);

  // On the calling thread: moves a main application's sandbox data into the group container when sharing
  // is turned on, waits until the persistence group has been validated against the application id, then
  // loads the offline store when asked to.
  void configureWithApplicationGroupIdentifier(std::optional<std::string> applicationGroupIdentifier,
                                               std::optional<std::string> containingApplicationIdentifier,
                                               bool enabledLocalDataStore);

  const std::string& applicationId() const { return applicationId_; }
  const std::string& clientKey() const { return clientKey_; }
  std::optional<std::string> applicationGroupIdentifier() const;
  std::optional<std::string> containingApplicationIdentifier() const;

  // Raises when a store is already loaded.
  void loadOfflineStoreWithOptions(std::uint8_t options);
  std::shared_ptr<KMOfflineStore> offlineStore() override;
  void setOfflineStore(std::shared_ptr<KMOfflineStore> offlineStore) override;
  bool isOfflineStoreLoaded() override;

  std::shared_ptr<KMKeychainStore> keychainStore() override;
  std::shared_ptr<KMFileManager> fileManager() override;
  std::shared_ptr<KMPersistenceController> persistenceController() override;
  std::shared_ptr<KMInstallationIdentifierStore> installationIdentifierStore() override;
  std::shared_ptr<KMKeyValueCache> keyValueCache() override;
  std::shared_ptr<KMCoreManager> coreManager();
  // Made on first use; defined by the network layer, which owns the runner.
  std::shared_ptr<KMCommandRunning> commandRunner();
  // The next coreManager() makes a new one.
  void unloadCoreManager();

  // Loads on the preload queue what the first screens will want from disk; the result is nil.
  std::shared_ptr<TLTask<platform::Value>> preloadDiskObjectsToMemoryAsync();

 private:
  std::shared_ptr<KMPersistenceController> createPersistenceController();
  std::shared_ptr<TLTask<platform::Value>> validateGroup(
      const std::shared_ptr<class KMPersistenceGroup>& group);
  void migrateSandboxDataToApplicationGroupContainerIfNeeded();

  // Constant after construction.
  const std::shared_ptr<platform::DispatchQueue> offlineStoreAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> eventuallyQueueAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> keychainStoreAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> fileManagerAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> persistenceControllerAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> installationIdentifierStoreAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> commandRunnerAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> keyValueCacheAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> coreManagerAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> pushManagerAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> controllerAccessQueue_;
  const std::shared_ptr<platform::DispatchQueue> preloadQueue_;
  const std::string applicationId_;
  const std::string clientKey_;

  mutable platform::Mutex mutex_;
  std::optional<std::string> applicationGroupIdentifier_ GUARDED_BY(mutex_);
  std::optional<std::string> containingApplicationIdentifier_ GUARDED_BY(mutex_);

  // Each touched only on its queue.
  std::shared_ptr<KMOfflineStore> offlineStore_;
  std::shared_ptr<KMKeychainStore> keychainStore_;
  std::shared_ptr<KMFileManager> fileManager_;
  std::shared_ptr<KMPersistenceController> persistenceController_;
  std::shared_ptr<KMInstallationIdentifierStore> installationIdentifierStore_;
  std::shared_ptr<KMKeyValueCache> keyValueCache_;
  std::shared_ptr<KMCoreManager> coreManager_;
  std::shared_ptr<KMCommandRunning> commandRunner_;
};
