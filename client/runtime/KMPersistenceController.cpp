/*
 * Builds the file persistence group lazily. getPersistenceGroupAsync goes through dataQueue_ and
 * answers from the cached group; otherwise loadPersistenceGroup makes the data directory, creates
 * the group, runs the validation handler and only then caches the group. mutex_ guards just the
 * cached pointer and is held only for a read or an assignment, never across the directory,
 * creation or validation tasks.
 */
#include "client/runtime/KMPersistenceController.h"

#include "client/runtime/KMFileManager.h"
#include "client/runtime/KMFilePersistenceGroup.h"

using GroupPtr = std::shared_ptr<KMPersistenceGroup>;

std::shared_ptr<KMPersistenceController> KMPersistenceController::create(
    std::string applicationIdentifier, std::optional<std::string> applicationGroupIdentifier,
    GroupValidationHandler groupValidationHandler) {
  return std::make_shared<KMPersistenceController>(Passkey{}, std::move(applicationIdentifier),
                                                   std::move(applicationGroupIdentifier),
                                                   std::move(groupValidationHandler));
}

KMPersistenceController::KMPersistenceController(Passkey, std::string applicationIdentifier,
                                                 std::optional<std::string> applicationGroupIdentifier,
                                                 GroupValidationHandler groupValidationHandler)
    : applicationIdentifier_(std::move(applicationIdentifier)),
      applicationGroupIdentifier_(std::move(applicationGroupIdentifier)),
      groupValidationHandler_(std::move(groupValidationHandler)) {}

std::string KMPersistenceController::_filePersistenceGroupStoragePath() const {
  return KMFileManager::dataDirectoryPath(applicationIdentifier_, applicationGroupIdentifier_);
}

KMPersistenceController::GroupTask KMPersistenceController::getPersistenceGroupAsync() {
  return dataQueue_.enqueue([self = shared_from_this()](const auto&) -> GroupTask {
    {
      platform::MutexLock guard(self->mutex_);
      // A cached group comes back as an already finished task, and the lock is released before any
      // load starts.
      if (self->persistenceGroup_) return TLTask<GroupPtr>::taskWithResult(self->persistenceGroup_);
    }
    return self->loadPersistenceGroup();
  });
}

KMPersistenceController::GroupTask KMPersistenceController::loadPersistenceGroup() {
  const auto path = _filePersistenceGroupStoragePath();
  const std::uint64_t options =
      applicationGroupIdentifier_ ? std::uint64_t{KMFilePersistenceGroupOptionLockFiles} : 0;
  return KMFileManager::createDirectoryIfNeededAsyncAtPath(path)->continueWithSuccessBlock(
      [self = shared_from_this(), path, options](const auto&) {
        GroupPtr group = KMFilePersistenceGroup::create(path, options);
        // Without a handler, validation is an already successful task with an empty value, so the
        // group is cached as soon as this chain runs.
        auto validation = self->groupValidationHandler_ ? self->groupValidationHandler_(group)
                                                        : TLTask<platform::Value>::taskWithResult({});
        return validation->continueWithSuccessBlock([self, group](const auto&) {
          platform::MutexLock guard(self->mutex_);
          // Caching happens only in this last step, after validation, so a load that stops earlier
          // leaves persistenceGroup_ empty.
          self->persistenceGroup_ = group;
          return group;
        });
      });
}
