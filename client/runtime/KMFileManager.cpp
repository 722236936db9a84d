/*
 * Locates the client's data and cache folders and writes, copies, moves and removes items as
 * tasks, mostly on the background executor. Data folders live in the app group container when a
 * group identifier is given, otherwise in the sandbox's Private Documents, and are made with
 * backup excluded whenever their path is asked for. Removals go through the file lock controller,
 * and lock files are skipped when a folder is emptied. Each failing step ends its task with the
 * platform error it received.
 */
#include "client/runtime/KMFileManager.h"

#include <filesystem>

#include "client/runtime/KMLogger.h"
#include "client/runtime/KMMultiProcessFileLockController.h"
#include "platform/foundation/FileError.h"
#include "platform/foundation/FileManager.h"

namespace {

namespace fs = std::filesystem;
using platform::Error;
using platform::FileManager;
using Task = KMFileManager::Task;

constexpr const char* kLockFileExtension = ".kmlock";

Task succeeded() {
  return TLTask<platform::Value>::taskWithResult({});
}

// Turns a platform call's bool and its error out-parameter into a completed task: an empty result
// on success, faulted with that error otherwise.
Task outcome(bool ok, const Error& error) {
  return ok ? succeeded() : TLTask<platform::Value>::taskWithError(error);
}

// Runs the block on the default-priority background executor instead of the caller's thread.
template <class F>
Task inBackground(F block) {
  return TLTask<platform::Value>::taskFromExecutor(TLExecutor::defaultPriorityBackgroundExecutor(),
                                                   std::move(block));
}

std::string join(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

std::string localSandboxDataPath() {
  return (FileManager::homeDirectory() / "Library" / "Private Documents" / "Kumo").string();
}

// Makes the folder on the calling thread and waits for it; the path is answered whatever happened.
std::string madeIfMissing(const std::string& path) {
  Error ignored;
  // The options exclude backup, so each folder handed out is also excluded from backup when that
  // exclusion succeeds.
  KMFileManager::createDirectoryIfNeededAsyncAtPath(path, KMFileManagerOptionSkipBackup,
                                                    TLExecutor::immediateExecutor())
      ->waitForResult(&ignored, false);
  return path;
}

// Logs at error level with the common tag; the second argument defaults to an empty value for
// formats with one placeholder.
void logError(std::string_view format, platform::Value a, platform::Value b = {}) {
  KMLogger::sharedLogger()->logMessageWithLevel(KMLoggingLevelError, KMLoggingTagCommon, format, std::move(a),
                                                std::move(b));
}

}  // namespace

std::shared_ptr<KMFileManager> KMFileManager::create(std::string applicationIdentifier,
                                                     std::optional<std::string> applicationGroupIdentifier) {
  return std::make_shared<KMFileManager>(Passkey{}, std::move(applicationIdentifier),
                                         std::move(applicationGroupIdentifier));
}

KMFileManager::KMFileManager(Passkey, std::string applicationIdentifier,
                             std::optional<std::string> applicationGroupIdentifier)
    : applicationIdentifier_(std::move(applicationIdentifier)),
      applicationGroupIdentifier_(std::move(applicationGroupIdentifier)) {}

// Static, so the path is worked out without an instance. Example: group "group.x" and identifier
// "app" give <container>/Kumo/app; no group gives the sandbox path.
std::string KMFileManager::dataDirectoryPath(const std::string& applicationIdentifier,
                                             const std::optional<std::string>& applicationGroupIdentifier) {
  if (!applicationGroupIdentifier) return localSandboxDataPath();
  // An unreachable container leaves an empty path, which every file operation refuses.
  const auto container = FileManager::containerForApplicationGroup(*applicationGroupIdentifier);
  return container ? (*container / "Kumo" / applicationIdentifier).string() : std::string();
}

// Either way the folder is made on the calling thread before the path is returned, so this call
// blocks on the file system.
std::string KMFileManager::kumoDefaultDataDirectoryPath() const {
  if (!applicationGroupIdentifier_) return kumoLocalSandboxDataDirectoryPath();
  return madeIfMissing(dataDirectoryPath(applicationIdentifier_, applicationGroupIdentifier_));
}

std::string KMFileManager::kumoLocalSandboxDataDirectoryPath() const {
  return madeIfMissing(localSandboxDataPath());
}

std::string KMFileManager::kumoDataItemPathForPathComponent(const std::string& component) const {
  return join(kumoDefaultDataDirectoryPath(), component);
}

std::string KMFileManager::kumoCacheItemPathForPathComponent(const std::string& component) const {
  // An empty or slash-ending component leaves no filename after normalizing, so the trailing
  // separator is cut: component "" gives .../Caches/Kumo/, then .../Caches/Kumo. Unlike data
  // paths, this folder is not created.
  auto path = (FileManager::cachesDirectory() / "Kumo" / component).lexically_normal();
  if (!path.has_filename() && path.has_parent_path()) path = path.parent_path();
  return path.string();
}

bool KMFileManager::isApplicationGroupContainerReachableForGroupIdentifier(
    const std::string& groupIdentifier) {
  return FileManager::containerForApplicationGroup(groupIdentifier).has_value();
}

Task KMFileManager::writeStringAsync(const std::string& string, const std::string& path) {
  return writeDataAsync(platform::Data(string.begin(), string.end()), path);
}

Task KMFileManager::writeDataAsync(platform::Data data, const std::string& path) {
  return inBackground([data = std::move(data), path] {
    Error error;
    return outcome(FileManager::writeData(data, path, true, &error), error);
  });
}

Task KMFileManager::createDirectoryIfNeededAsyncAtPath(const std::string& path) {
  return createDirectoryIfNeededAsyncAtPath(path, KMFileManagerOptionSkipBackup,
                                            TLExecutor::defaultPriorityBackgroundExecutor());
}

Task KMFileManager::createDirectoryIfNeededAsyncAtPath(const std::string& path, std::uint8_t options,
                                                       const std::shared_ptr<TLExecutor>& executor) {
  return TLTask<platform::Value>::taskFromExecutor(executor, [path, options] {
    Error error;
    // An empty path fails with a no-such-file error made here; an existing path, file or folder,
    // counts as success.
    if (path.empty() ||
        (!FileManager::fileExistsAtPath(path) && !FileManager::createDirectoryAtPath(path, &error))) {
      if (path.empty())
        error = platform::fileWriteError(std::make_error_code(std::errc::no_such_file_or_directory), path);
      return TLTask<platform::Value>::taskWithError(error);
    }
    // A failed backup exclusion is logged by _skipBackupOnPath but does not fail the task.
    if (options & KMFileManagerOptionSkipBackup) (void)_skipBackupOnPath(path);
    return succeeded();
  });
}

Task KMFileManager::copyItemAsyncAtPath(const std::string& from, const std::string& to) {
  return inBackground([from, to] {
    Error error;
    return outcome(FileManager::copyItem(from, to, &error), error);
  });
}

Task KMFileManager::moveItemAsyncAtPath(const std::string& from, const std::string& to) {
  return inBackground([from, to] {
    Error error;
    return outcome(FileManager::moveItem(from, to, &error), error);
  });
}

Task KMFileManager::moveContentsOfDirectoryAsyncAtPath(const std::string& from, const std::string& to,
                                                       const std::shared_ptr<TLExecutor>& executor) {
  // Equal paths would move each item onto itself, so this succeeds at once without creating
  // anything.
  if (from == to) return succeeded();
  return createDirectoryIfNeededAsyncAtPath(to, KMFileManagerOptionSkipBackup, executor)
      ->continueWithSuccessBlock([from, to](const Task&) -> Task {
        Error error;
        const auto names = FileManager::contentsOfDirectoryAtPath(from, &error);
        if (!names) return TLTask<platform::Value>::taskWithError(error);
        if (names->empty()) return succeeded();
        TLTaskBase::TaskList moves;
        for (const auto& name : *names)
          moves.push_back(moveItemAsyncAtPath(join(from, name), join(to, name)));
        // Each item moves on its own background task; the result completes once every move has
        // finished.
        return TLTaskBase::taskForCompletionOfAllTasks(moves);
      });
}

Task KMFileManager::removeDirectoryContentsAsyncAtPath(const std::string& path) {
  return inBackground([path]() -> Task {
    const auto controller = KMMultiProcessFileLockController::sharedController();
    Error error;
    // The folder's lock is held from before the listing until every removal has finished.
    if (!controller->beginLockedContentAccessForFileAtPath(path, &error))
      return TLTask<platform::Value>::taskWithError(error);
    const auto names = FileManager::contentsOfDirectoryAtPath(path, &error);
    if (!names) {
      logError("Failed to list directory: %@", path);
      // The lock is released on each way out, this failure included.
      controller->endLockedContentAccessForFileAtPath(path);
      return TLTask<platform::Value>::taskWithError(error);
    }
    TLTaskBase::TaskList removals;
    for (const auto& name : *names) {
      // Lock files stay: another holder of one would otherwise lose its exclusion to a fresh file.
      if (name.ends_with(kLockFileExtension)) continue;
      const auto item = join(path, name);
      // Items are removed without taking their own lock, since the folder's lock is already held;
      // each failure is logged and kept in its task.
      removals.push_back(removeItemAtPathAsync(item, false)->continueWithBlock([item](const Task& removal) {
        if (const auto failure = removal->error())
          logError("Failed to delete file: %@ with error: %@", item, failure);
        return removal;
      }));
    }
    // Runs whatever the removals' outcomes, so the lock is always released, and passes the
    // combined task on unchanged.
    return TLTaskBase::taskForCompletionOfAllTasks(removals)->continueWithBlock(
        [path, controller](const Task& all) {
          controller->endLockedContentAccessForFileAtPath(path);
          return all;
        });
  });
}

Task KMFileManager::removeItemAtPathAsync(const std::string& path) {
  return removeItemAtPathAsync(path, true);
}

Task KMFileManager::removeItemAtPathAsync(const std::string& path, bool withFileLock) {
  return inBackground([path, withFileLock]() -> Task {
    const auto controller = KMMultiProcessFileLockController::sharedController();
    Error error;
    if (withFileLock && !controller->beginLockedContentAccessForFileAtPath(path, &error))
      return TLTask<platform::Value>::taskWithError(error);
    bool removed = true;
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link is still removed; a missing path,
    // or one whose status cannot be read, counts as removed.
    if (fs::exists(fs::symlink_status(path, ignored))) removed = FileManager::removeItem(path, &error);
    // The lock is released before the result is built, whether or not the removal worked.
    if (withFileLock) controller->endLockedContentAccessForFileAtPath(path);
    return outcome(removed, error);
  });
}

bool KMFileManager::_skipBackupOnPath(const std::optional<std::string>& path) {
  // An absent path reports false; a failed exclusion is logged with only the file name and also
  // reports false.
  if (!path) return false;
  Error error;
  if (FileManager::setExcludedFromBackup(*path, &error)) return true;
  logError("Unable to exclude %@ from backup with error: %@", fs::path(*path).filename().string(),
           std::make_shared<Error>(error));
  return false;
}
