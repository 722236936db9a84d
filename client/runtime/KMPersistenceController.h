#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/runtime/KMAsyncTaskQueue.h"
#include "client/runtime/KMPersistenceGroup.h"
#include "client/runtime/TLTask.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"

// Hands out the application's one persistence group: a file group in the data directory, made on first use
// and validated (by the handler given at creation) before anyone gets it.
class KMPersistenceController : public std::enable_shared_from_this<KMPersistenceController> {
  struct Passkey {};

 public:
  using GroupTask = std::shared_ptr<TLTask<std::shared_ptr<KMPersistenceGroup>>>;
  // Takes the freshly made group; the group is handed out once the returned task has succeeded.
  using GroupValidationHandler =
      std::function<std::shared_ptr<TLTask<platform::Value>>(const std::shared_ptr<KMPersistenceGroup>&)>;

  static std::shared_ptr<KMPersistenceController> create(
      std::string applicationIdentifier, std::optional<std::string> applicationGroupIdentifier,
      GroupValidationHandler groupValidationHandler);
  KMPersistenceController(Passkey, std::string applicationIdentifier,
                          std::optional<std::string> applicationGroupIdentifier,
                          GroupValidationHandler groupValidationHandler);

  const std::string& applicationIdentifier() const { return applicationIdentifier_; }
  const std::optional<std::string>& applicationGroupIdentifier() const { return applicationGroupIdentifier_; }

  // One load at a time: overlapping first calls validate once and yield the same group. A failed load
  // leaves no group, so the next call tries again.
  GroupTask getPersistenceGroupAsync();

  // The data directory, computed without making it.
  std::string _filePersistenceGroupStoragePath() const;

 private:
  GroupTask loadPersistenceGroup();

  // Constant after construction.
  const std::string applicationIdentifier_;
  const std::optional<std::string> applicationGroupIdentifier_;
  const GroupValidationHandler groupValidationHandler_;

  KMAsyncTaskQueue dataQueue_;
  mutable platform::Mutex mutex_;
  std::shared_ptr<KMPersistenceGroup> persistenceGroup_ GUARDED_BY(mutex_);
};
