/*
 * Stores each key's data as a file named by the key inside the storage folder. Reads, removals and
 * lock steps wrap synchronous platform calls in a background task that ends with the platform
 * error or an empty result. Writes and clearing the folder are handed to the file manager's own
 * tasks. Lock steps touch the shared multi-process lock controller only when the lock-files option
 * is set.
 */
#include "client/runtime/KMFilePersistenceGroup.h"

#include <filesystem>

#include "client/runtime/KMFileManager.h"
#include "client/runtime/KMMultiProcessFileLockController.h"
#include "platform/foundation/FileError.h"
#include "platform/foundation/FileManager.h"

namespace {

using Task = KMPersistenceGroup::Task;
using platform::Error;
using platform::FileManager;

template <class F>
Task inBackground(F block) {
  return TLTask<platform::Value>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                                   std::move(block));
}

// An empty value, used as the result for a missing item and for steps that yield nothing.
Task nilTask() {
  return TLTask<platform::Value>::taskWithResult({});
}

}  // namespace

std::shared_ptr<KMFilePersistenceGroup> KMFilePersistenceGroup::create(std::string storageDirectoryPath,
                                                                       std::uint64_t options) {
  return std::make_shared<KMFilePersistenceGroup>(Passkey{}, std::move(storageDirectoryPath), options);
}

KMFilePersistenceGroup::KMFilePersistenceGroup(Passkey, std::string storageDirectoryPath,
                                               std::uint64_t options)
    : storageDirectoryPath_(std::move(storageDirectoryPath)), options_(options) {}

// Joins the key onto the folder as one path component, e.g. key "token" in "/data/store" gives
// "/data/store/token".
std::string KMFilePersistenceGroup::_filePathForItemForKey(const std::string& key) const {
  return (std::filesystem::path(storageDirectoryPath_) / key).string();
}

Task KMFilePersistenceGroup::getDataAsyncForKey(const std::string& key) {
  // The path is worked out on the calling thread and captured by value, so the background block
  // never reaches this object.
  return inBackground([path = _filePathForItemForKey(key)]() -> Task {
    // A key never written reads as an empty result rather than an error.
    if (!FileManager::fileExistsAtPath(path)) return nilTask();
    Error error;
    auto data = FileManager::contentsAtPath(path, &error);
    if (!data) return TLTask<platform::Value>::taskWithError(error);
    return TLTask<platform::Value>::taskWithResult(platform::Value(std::move(*data)));
  });
}

Task KMFilePersistenceGroup::setDataAsync(platform::Data data, const std::string& key) {
  return KMFileManager::writeDataAsync(std::move(data), _filePathForItemForKey(key));
}

Task KMFilePersistenceGroup::removeDataAsyncForKey(const std::string& key) {
  return inBackground([path = _filePathForItemForKey(key)]() -> Task {
    Error error;
    if (!FileManager::removeItem(path, &error)) return TLTask<platform::Value>::taskWithError(error);
    return nilTask();
  });
}

Task KMFilePersistenceGroup::removeAllDataAsync() {
  return KMFileManager::removeDirectoryContentsAsyncAtPath(storageDirectoryPath_);
}

Task KMFilePersistenceGroup::beginLockedContentAccessAsyncToDataForKey(const std::string& key) {
  // Without the lock-files option, both lock steps finish at once with an empty result and no
  // background hop.
  if (!locksFiles()) return nilTask();
  return inBackground([path = _filePathForItemForKey(key)]() -> Task {
    Error error;
    if (!KMMultiProcessFileLockController::sharedController()->beginLockedContentAccessForFileAtPath(path,
                                                                                                     &error))
      return TLTask<platform::Value>::taskWithError(error);
    return nilTask();
  });
}

Task KMFilePersistenceGroup::endLockedContentAccessAsyncToDataForKey(const std::string& key) {
  if (!locksFiles()) return nilTask();
  // Ending access has no error path: the lock controller's end call returns nothing to check.
  return inBackground([path = _filePathForItemForKey(key)] {
    KMMultiProcessFileLockController::sharedController()->endLockedContentAccessForFileAtPath(path);
  });
}
