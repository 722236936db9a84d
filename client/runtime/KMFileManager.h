#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "client/runtime/TLExecutor.h"
#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

enum KMFileManagerOptions : std::uint8_t {
  KMFileManagerOptionSkipBackup = 1 << 0,
};

// Where the client keeps its files (the data directory, the cache directory) and the asynchronous file
// operations the rest of the client uses. Failed operations carry the platform's file error unchanged.
class KMFileManager {
  struct Passkey {};

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;

  static std::shared_ptr<KMFileManager> create(std::string applicationIdentifier,
                                               std::optional<std::string> applicationGroupIdentifier);
  KMFileManager(Passkey, std::string applicationIdentifier,
                std::optional<std::string> applicationGroupIdentifier);

  const std::string& applicationIdentifier() const { return applicationIdentifier_; }
  const std::optional<std::string>& applicationGroupIdentifier() const { return applicationGroupIdentifier_; }

  // The data directory, made if missing on every call: the group's container, "Kumo", the application id;
  // without a group "Library/Private Documents/Kumo" in the home directory.
  std::string kumoDefaultDataDirectoryPath() const;
  std::string kumoLocalSandboxDataDirectoryPath() const;
  // The data directory (made if missing) joined with the component; the item itself is not made.
  std::string kumoDataItemPathForPathComponent(const std::string& component) const;
  // "Kumo" in the caches folder joined with the component, normalised ("../x" names a sibling of "Kumo").
  std::string kumoCacheItemPathForPathComponent(const std::string& component) const;

  // The data directory for the identifiers, computed without making it.
  static std::string dataDirectoryPath(const std::string& applicationIdentifier,
                                       const std::optional<std::string>& applicationGroupIdentifier);
  static bool isApplicationGroupContainerReachableForGroupIdentifier(const std::string& groupIdentifier);

  static Task writeStringAsync(const std::string& string, const std::string& path);
  // Written atomically.
  static Task writeDataAsync(platform::Data data, const std::string& path);
  static Task createDirectoryIfNeededAsyncAtPath(const std::string& path);
  static Task createDirectoryIfNeededAsyncAtPath(const std::string& path, std::uint8_t options,
                                                 const std::shared_ptr<TLExecutor>& executor);
  static Task copyItemAsyncAtPath(const std::string& from, const std::string& to);
  static Task moveItemAsyncAtPath(const std::string& from, const std::string& to);
  static Task moveContentsOfDirectoryAsyncAtPath(const std::string& from, const std::string& to,
                                                 const std::shared_ptr<TLExecutor>& executor);
  // Removes everything in the folder but its lock files, holding the folder's lock.
  static Task removeDirectoryContentsAsyncAtPath(const std::string& path);
  static Task removeItemAtPathAsync(const std::string& path);
  // A missing item is a success.
  static Task removeItemAtPathAsync(const std::string& path, bool withFileLock);

  [[nodiscard]] static bool _skipBackupOnPath(const std::optional<std::string>& path);

 private:
  const std::string applicationIdentifier_;
  const std::optional<std::string> applicationGroupIdentifier_;
};
