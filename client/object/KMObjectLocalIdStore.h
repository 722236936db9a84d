#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/foundation/Mutex.h"

class KMFileManager;

// Makes local ids ("local_" and 16 hexadecimal digits) that stand for the object id of an unsaved object,
// remembers the object id each one turns into, and keeps a reference count and that id on disk, one JSON
// file per referenced id, so that stored data pointing at a local id can still resolve it after a restart.
class KMObjectLocalIdStore {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // One id's record.
  struct MapEntry {
    std::optional<std::string> objectId;
    std::int32_t referenceCount = 0;
  };

  KMObjectLocalIdStore(Passkey, std::string diskPath);
  // Keeps its files in the directory, made when missing (a failure is logged and the store made anyway).
  static std::shared_ptr<KMObjectLocalIdStore> storeWithDirectory(std::string diskPath);
  // Keeps its files in "LocalId" of the file manager's data directory.
  static std::shared_ptr<KMObjectLocalIdStore> storeWithFileManager(
      const std::shared_ptr<KMFileManager>& fileManager);

  // The store the object model uses; by default the one over the configured client's file manager, else over
  // the data directory of an unconfigured device.
  static std::shared_ptr<KMObjectLocalIdStore> currentStore();
  // Installs the store the core manager made (empty: the next use makes the default one again).
  static void setCurrentStore(std::shared_ptr<KMObjectLocalIdStore> store);

  static bool isLocalId(std::string_view string);

  const std::string& diskPath() const { return diskPath_; }

  std::string createLocalId();
  // Every operation below raises NSInternalInconsistencyException "Tried to get invalid local id: \"%@\"."
  // for a string that is not a local id.
  void retainLocalIdOnDisk(const std::string& localId);
  void releaseLocalIdOnDisk(const std::string& localId);
  void setObjectId(const std::string& objectId, const std::string& localId);
  std::optional<std::string> objectIdForLocalId(const std::string& localId);
  // Forgets everything, on disk too; true when the directory held anything.
  [[nodiscard]] bool clear();
  void clearInMemoryCache();

 private:
  MapEntry& getMapEntry(const std::string& localId) REQUIRES(mutex_);
  void putMapEntry(const MapEntry& entry, const std::string& localId) REQUIRES(mutex_);
  void removeMapEntry(const std::string& localId) REQUIRES(mutex_);
  std::string pathFor(const std::string& localId) const { return diskPath_ + "/" + localId; }

  const std::string diskPath_;
  platform::Mutex mutex_;
  std::unordered_map<std::string, std::string> inMemoryCache_ GUARDED_BY(mutex_);
  // The entries read or written in this process: the authority for their counts, mirrored to the files.
  std::unordered_map<std::string, MapEntry> entries_ GUARDED_BY(mutex_);
};
