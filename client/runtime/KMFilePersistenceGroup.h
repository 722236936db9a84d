#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/runtime/KMPersistenceGroup.h"

enum KMFilePersistenceGroupOptions : std::uint64_t {
  // Each key's file is guarded by a lock file beside it, which other processes of the group respect.
  KMFilePersistenceGroupOptionLockFiles = 1 << 0,
};

// A persistence group of one file per key, named as the key, in one folder.
class KMFilePersistenceGroup final : public KMPersistenceGroup {
  struct Passkey {};

 public:
  static std::shared_ptr<KMFilePersistenceGroup> create(std::string storageDirectoryPath,
                                                        std::uint64_t options);
  KMFilePersistenceGroup(Passkey, std::string storageDirectoryPath, std::uint64_t options);

  const std::string& storageDirectoryPath() const { return storageDirectoryPath_; }
  std::uint64_t options() const { return options_; }

  Task getDataAsyncForKey(const std::string& key) override;
  Task setDataAsync(platform::Data data, const std::string& key) override;
  Task removeDataAsyncForKey(const std::string& key) override;
  // Removes every item of the folder (not only keys) but the lock files.
  Task removeAllDataAsync() override;
  Task beginLockedContentAccessAsyncToDataForKey(const std::string& key) override;
  Task endLockedContentAccessAsyncToDataForKey(const std::string& key) override;

  std::string _filePathForItemForKey(const std::string& key) const;

 private:
  bool locksFiles() const { return options_ & KMFilePersistenceGroupOptionLockFiles; }

  const std::string storageDirectoryPath_;
  const std::uint64_t options_;
};
