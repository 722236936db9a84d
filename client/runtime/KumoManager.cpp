/*
 * Builds the client's root object, which makes each store and service on first use through
 * KMLazyGet, each behind an access queue of its own, and hands the core manager and installation
 * store a weak pointer back to itself. Configuration stores the group and containing identifiers
 * under mutex_, moves old sandbox data, then waits for the persistence group; while it opens,
 * validateGroup compares the application id recorded in the group with this one and wipes the
 * keychain and key-value cache when they differ. The file manager, keychain store and persistence
 * controller read the identifiers only when first made, so configuration should come before their
 * first use.
 */
#include "client/runtime/KumoManager.h"

#include "client/runtime/KMConstants.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMCurrentUserControlling.h"
#include "client/runtime/KMFileManager.h"
#include "client/runtime/KMInstallationIdentifierStore.h"
#include "client/runtime/KMKeyValueCache.h"
#include "client/runtime/KMKeychainStore.h"
#include "client/runtime/KMLazyGetter.h"
#include "client/runtime/KMLogger.h"
#include "client/runtime/KMPersistenceController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UTF8.h"

namespace {

using platform::DispatchQueue;
using Task = std::shared_ptr<TLTask<platform::Value>>;
// Key under which a persistence group records the application id that owns its data.
constexpr const char* kApplicationIdKey = "applicationId";

// Labels each queue with the shared reverse-domain prefix followed by the suffix; queues are
// serial unless a kind is given.
std::shared_ptr<DispatchQueue> queue(const char* suffix,
                                     DispatchQueue::Kind kind = DispatchQueue::Kind::Serial) {
  return DispatchQueue::create(std::string(KMReverseDomainPrefix) + suffix, kind);
}

}  // namespace

// Passkey is private, so only this factory can construct; it always yields a shared_ptr, which the
// weak_from_this calls below need.
std::shared_ptr<KumoManager> KumoManager::create(std::string applicationId, std::string clientKey) {
  return std::make_shared<KumoManager>(Passkey{}, std::move(applicationId), std::move(clientKey));
}

// Only the offline store's queue is concurrent; every other queue here is serial.
KumoManager::KumoManager(Passkey, std::string applicationId, std::string clientKey)
    : offlineStoreAccessQueue_(queue(".offlinestore.access", DispatchQueue::Kind::Concurrent)),
      eventuallyQueueAccessQueue_(queue(".eventuallyqueue.access")),
      keychainStoreAccessQueue_(queue(".keychainstore.access")),
      fileManagerAccessQueue_(queue(".filemanager.access")),
      persistenceControllerAccessQueue_(queue(".persistanceController.access")),
      installationIdentifierStoreAccessQueue_(queue(".installationidentifierstore.access")),
      commandRunnerAccessQueue_(queue(".commandrunner.access")),
      keyValueCacheAccessQueue_(queue(".keyvaluecache.access")),
      coreManagerAccessQueue_(queue(".coreManager.access")),
      pushManagerAccessQueue_(queue(".pushManager.access")),
      controllerAccessQueue_(queue(".controller.access")),
      preloadQueue_(queue(".preload")),
      applicationId_(std::move(applicationId)),
      clientKey_(std::move(clientKey)) {}

// Returns a copy under mutex_, since configuration may replace the value from another thread.
std::optional<std::string> KumoManager::applicationGroupIdentifier() const {
  platform::MutexLock guard(mutex_);
  return applicationGroupIdentifier_;
}

std::optional<std::string> KumoManager::containingApplicationIdentifier() const {
  platform::MutexLock guard(mutex_);
  return containingApplicationIdentifier_;
}

void KumoManager::configureWithApplicationGroupIdentifier(
    std::optional<std::string> applicationGroupIdentifier,
    std::optional<std::string> containingApplicationIdentifier, bool enabledLocalDataStore) {
  {
    // The lock is dropped before the steps below because they read the identifiers back through
    // getters that take mutex_ themselves.
    platform::MutexLock guard(mutex_);
    applicationGroupIdentifier_ = std::move(applicationGroupIdentifier);
    containingApplicationIdentifier_ = std::move(containingApplicationIdentifier);
  }
  migrateSandboxDataToApplicationGroupContainerIfNeeded();
  // The outcome is not needed: a group that failed to load is loaded again by its next user.
  (void)persistenceController()->getPersistenceGroupAsync()->waitForResult(nullptr, false);
  // Passes 1 when a group identifier was set and 0 otherwise, read back through the locked getter.
  if (enabledLocalDataStore) loadOfflineStoreWithOptions(this->applicationGroupIdentifier() ? 1 : 0);
}

void KumoManager::migrateSandboxDataToApplicationGroupContainerIfNeeded() {
  // Runs only when a group identifier is set and no containing application identifier is; in every
  // other case it returns at once.
  if (!applicationGroupIdentifier() || containingApplicationIdentifier()) return;
  const auto files = fileManager();
  const auto source = files->kumoLocalSandboxDataDirectoryPath();
  const auto destination = files->kumoDefaultDataDirectoryPath();
  platform::Error error;
  const auto names = platform::FileManager::contentsOfDirectoryAtPath(source, &error);
  // A missing or unreadable directory yields no names, and an empty one has nothing to move;
  // either way nothing is touched and the error is not reported.
  if (!names || names->empty()) return;
  // With the immediate executor and the wait below, the move completes on the calling thread
  // before configuration goes on.
  const auto move =
      KMFileManager::moveContentsOfDirectoryAsyncAtPath(source, destination, TLExecutor::immediateExecutor());
  (void)move->waitForResult();
  // After a failed move the source is kept, so data not yet moved is still in the sandbox; it is
  // removed only after a move without error.
  if (const auto failure = move->error()) {
    KMLogger::sharedLogger()->logMessageWithLevel(
        KMLoggingLevelError, KMLoggingTagCommon,
        "Failed to migrate local sandbox data to shared container with "
        "error %@",
        failure->localizedDescription());
    return;
  }
  (void)KMFileManager::removeItemAtPathAsync(source, false)->waitForResult();
}

void KumoManager::loadOfflineStoreWithOptions(std::uint8_t) {
  if (isOfflineStoreLoaded())
    platform::Exception::raise(platform::Exception::kInternalInconsistency,
                               "Can't load offline store more than once.");
  // The offline store is made here once the local datastore exists; until then the load leaves none.
}

std::shared_ptr<KMOfflineStore> KumoManager::offlineStore() {
  std::shared_ptr<KMOfflineStore> store;
  // The pointer is copied inside the block so the caller gets it without holding the queue.
  offlineStoreAccessQueue_->sync([&] { store = offlineStore_; });
  return store;
}

void KumoManager::setOfflineStore(std::shared_ptr<KMOfflineStore> offlineStore) {
  KMLazySet(*offlineStoreAccessQueue_, offlineStore_, std::move(offlineStore));
}

bool KumoManager::isOfflineStoreLoaded() {
  return offlineStore() != nullptr;
}

std::shared_ptr<KMKeychainStore> KumoManager::keychainStore() {
  return KMLazyGet(*keychainStoreAccessQueue_, keychainStore_, [this] {
    auto owner = containingApplicationIdentifier();
    if (!owner) owner = platform::Bundle::mainBundle()->bundleIdentifier();
    // The owner is the containing application's identifier, else the main bundle's, else empty, so
    // the service name is owner + "." + prefix + ".sdk".
    return KMKeychainStore::create(owner.value_or("") + "." + std::string(KMReverseDomainPrefix) + ".sdk");
  });
}

std::shared_ptr<KMFileManager> KumoManager::fileManager() {
  // The group identifier is read once here, so a file manager made before configuration keeps
  // none.
  return KMLazyGet(*fileManagerAccessQueue_, fileManager_,
                   [this] { return KMFileManager::create(applicationId_, applicationGroupIdentifier()); });
}

std::shared_ptr<KMPersistenceController> KumoManager::persistenceController() {
  return KMLazyGet(*persistenceControllerAccessQueue_, persistenceController_,
                   [this] { return createPersistenceController(); });
}

std::shared_ptr<KMInstallationIdentifierStore> KumoManager::installationIdentifierStore() {
  // The store gets a weak pointer, so it does not keep this manager alive while the manager holds
  // it.
  return KMLazyGet(*installationIdentifierStoreAccessQueue_, installationIdentifierStore_,
                   [this] { return KMInstallationIdentifierStore::create(weak_from_this()); });
}

std::shared_ptr<KMKeyValueCache> KumoManager::keyValueCache() {
  return KMLazyGet(*keyValueCacheAccessQueue_, keyValueCache_, [this] {
    // The cache sits one directory above the file manager's cache item path; it calls
    // fileManager() on that getter's own queue, not this one.
    return KMKeyValueCache::create(fileManager()->kumoCacheItemPathForPathComponent("../KumoKeyValueCache/"));
  });
}

std::shared_ptr<KMCoreManager> KumoManager::coreManager() {
  return KMLazyGet(*coreManagerAccessQueue_, coreManager_,
                   [this] { return KMCoreManager::managerWithDataSource(weak_from_this()); });
}

void KumoManager::unloadCoreManager() {
  // Only the stored pointer is cleared; holders of the old manager keep using it.
  KMLazySet(*coreManagerAccessQueue_, coreManager_, {});
}

std::shared_ptr<KMPersistenceController> KumoManager::createPersistenceController() {
  std::weak_ptr<KumoManager> weakSelf = weak_from_this();
  return KMPersistenceController::create(
      applicationId_, applicationGroupIdentifier(),
      [weakSelf](const std::shared_ptr<KMPersistenceGroup>& group) -> Task {
        const auto self = weakSelf.lock();
        // With the manager gone, validation counts as done with an empty result.
        if (!self) return TLTask<platform::Value>::taskWithResult({});
        return self->validateGroup(group);
      });
}

// Begins locked access to the application id entry, reads it, rewrites the group when it holds
// another or no id, and finally ends the access.
Task KumoManager::validateGroup(const std::shared_ptr<KMPersistenceGroup>& group) {
  std::weak_ptr<KumoManager> weakSelf = weak_from_this();
  // Ending an access that never began would take a use away from another holder of the lock.
  auto begun = std::make_shared<bool>(false);
  return group->beginLockedContentAccessAsyncToDataForKey(kApplicationIdKey)
      ->continueWithSuccessBlock([group, begun](const Task&) {
        *begun = true;
        return group->getDataAsyncForKey(kApplicationIdKey);
      })
      ->continueWithSuccessBlock([group, weakSelf](const Task& read) -> Task {
        const auto value = read->result();
        const auto* data = value.data();
        // Missing data, or data that does not decode as UTF-8, leaves no stored id.
        const auto stored = data ? platform::stringFromUTF8Data(*data) : std::nullopt;
        const auto self = weakSelf.lock();
        if (!self || (stored && *stored == self->applicationId_))
          return TLTask<platform::Value>::taskWithResult({});
        // Example: stored "A", own id "B": keychain and cache are emptied, then the group is
        // cleared and "B" written; with no stored id only the group step runs.
        if (stored) {
          // Another application's secrets and cached replies must not reach this one.
          (void)self->keychainStore()->removeAllObjects();
          self->keyValueCache()->removeAllObjects();
        }
        const auto applicationId = self->applicationId_;
        // Clearing first leaves the group holding nothing but the new id.
        return group->removeAllDataAsync()->continueWithSuccessBlock([group, applicationId](const Task&) {
          return group->setDataAsync(platform::dataFromString(applicationId), kApplicationIdKey);
        });
      })
      ->continueWithBlock([group, begun](const Task&) {
        if (!*begun) return TLTask<platform::Value>::taskWithResult({});
        return group->endLockedContentAccessAsyncToDataForKey(kApplicationIdKey);
      });
}

Task KumoManager::preloadDiskObjectsToMemoryAsync() {
  // The config and installation, and the eventually queue, are read here too once their controllers exist.
  std::weak_ptr<KumoManager> weakSelf = weak_from_this();
  return TLTask<platform::Value>::taskFromExecutor(
      TLExecutor::executorWithDispatchQueue(preloadQueue_), [weakSelf] {
        const auto self = weakSelf.lock();
        if (!self) return platform::Value();
        // Without a current-user controller there is nothing to warm.
        if (const auto currentUser = self->coreManager()->currentUserAccess()) {
          try {
            (void)currentUser->getCurrentObjectAsync()->waitForResult(nullptr, false);
          } catch (const platform::Exception&) {
            // Only a warm-up: whoever asks for the current user next meets the failure again.
          }
        }
        return platform::Value();
      });
}
