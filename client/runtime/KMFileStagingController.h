#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/runtime/KMAsyncTaskQueue.h"
#include "client/runtime/KMFileManagerProvider.h"
#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

// Copies or writes file data into the staging folder of the cache directory before an upload, one
// operation at a time; files left by an earlier run are cleared before the first.
class KMFileStagingController {
  struct Passkey {};

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;

  static std::shared_ptr<KMFileStagingController> controllerWithDataSource(
      std::weak_ptr<KMFileManagerProvider> dataSource);
  KMFileStagingController(Passkey, std::weak_ptr<KMFileManagerProvider> dataSource);

  std::string stagedFilesDirectoryPath() const;
  // The unique id in upper-case hexadecimal, "_", the name.
  std::string stagedFilePathForFileWithName(const std::string& name, std::uint64_t uniqueId) const;
  // Each yields the staged path. A name with a path separator, or "." or "..", fails with code 514.
  Task stageFileAsyncAtPath(const std::string& path, const std::string& name, std::uint64_t uniqueId);
  Task stageFileAsyncWithData(platform::Data data, const std::string& name, std::uint64_t uniqueId);

 private:
  Task stage(const std::string& name, std::uint64_t uniqueId,
             std::function<Task(const std::string& stagedPath)> write);
  Task _clearStagedFilesAsync();

  const std::weak_ptr<KMFileManagerProvider> dataSource_;
  KMAsyncTaskQueue taskQueue_;
};
