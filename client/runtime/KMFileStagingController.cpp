/*
 * Builds staged file paths in the cache's staging folder and serialises each staging step and the
 * startup clear-out through one task queue. A staging call checks the name and fixes the folder
 * and destination path at once. It then queues folder creation followed by a copy or a write, and
 * yields the staged path. The constructor queues removal of the whole folder first, so leftovers
 * are gone before any staging queued after it.
 */
#include "client/runtime/KMFileStagingController.h"

#include <filesystem>

#include "client/runtime/KMFileManager.h"
#include "platform/foundation/FileError.h"
#include "platform/foundation/Format.h"

std::shared_ptr<KMFileStagingController> KMFileStagingController::controllerWithDataSource(
    std::weak_ptr<KMFileManagerProvider> dataSource) {
  return std::make_shared<KMFileStagingController>(Passkey{}, std::move(dataSource));
}

KMFileStagingController::KMFileStagingController(Passkey, std::weak_ptr<KMFileManagerProvider> dataSource)
    : dataSource_(std::move(dataSource)) {
  (void)_clearStagedFilesAsync();
}

// Empty when the provider is gone or offers no file manager; staged paths then reduce to the bare
// file name.
std::string KMFileStagingController::stagedFilesDirectoryPath() const {
  const auto source = dataSource_.lock();
  const auto fileManager = source ? source->fileManager() : nullptr;
  return fileManager ? fileManager->kumoCacheItemPathForPathComponent("KMFileStaging") : std::string();
}

std::string KMFileStagingController::stagedFilePathForFileWithName(const std::string& name,
                                                                   std::uint64_t uniqueId) const {
  // For example, id 255 and name "a.txt" give "FF_a.txt". The id is not zero-padded, and different
  // ids keep files of equal names apart.
  const auto fileName = platform::format("%llX_%@", static_cast<unsigned long long>(uniqueId), name);
  return (std::filesystem::path(stagedFilesDirectoryPath()) / fileName).string();
}

KMFileStagingController::Task KMFileStagingController::stageFileAsyncAtPath(const std::string& path,
                                                                            const std::string& name,
                                                                            std::uint64_t uniqueId) {
  // The source path is captured by value and read only when the queued step runs.
  return stage(name, uniqueId, [path](const std::string& stagedPath) {
    return KMFileManager::copyItemAsyncAtPath(path, stagedPath);
  });
}

KMFileStagingController::Task KMFileStagingController::stageFileAsyncWithData(platform::Data data,
                                                                              const std::string& name,
                                                                              std::uint64_t uniqueId) {
  return stage(name, uniqueId, [data = std::move(data)](const std::string& stagedPath) {
    return KMFileManager::writeDataAsync(data, stagedPath);
  });
}

KMFileStagingController::Task KMFileStagingController::stage(
    const std::string& name, std::uint64_t uniqueId,
    std::function<Task(const std::string& stagedPath)> write) {
  // The name becomes part of a path: one that could leave the staging folder is refused outright.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos || name == "." ||
      name == "..")
    return TLTask<platform::Value>::taskWithError(platform::invalidFileNameError(name));
  // Both paths are fixed now, on the caller's thread, so later provider changes do not affect work
  // already queued.
  const auto directory = stagedFilesDirectoryPath();
  const auto stagedPath = stagedFilePathForFileWithName(name, uniqueId);
  return taskQueue_.enqueue([directory, stagedPath, write = std::move(write)](const auto&) {
    // The write follows folder creation whatever its outcome, so a creation failure shows up as
    // the write's own error. The staged path replaces the result only when the write succeeds.
    return KMFileManager::createDirectoryIfNeededAsyncAtPath(directory)
        ->continueWithBlock([stagedPath, write](const Task&) { return write(stagedPath); })
        ->continueWithSuccessResult(platform::Value(stagedPath));
  });
}

KMFileStagingController::Task KMFileStagingController::_clearStagedFilesAsync() {
  const auto directory = stagedFilesDirectoryPath();
  // Removes the folder itself without taking a file lock; the next staging call recreates it.
  return taskQueue_.enqueue(
      [directory](const auto&) { return KMFileManager::removeItemAtPathAsync(directory, false); });
}
