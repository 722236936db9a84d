/*
 * Keeps, for each local id, a reference count and the object id it turned into: one JSON file per
 * id under the store's directory, with an in-process entry map that mirrors those files. A
 * separate in-memory cache records every object id that is set, referenced or not, and is
 * consulted before the entries. Each public operation takes the one mutex, validates the id, loads
 * the entry from its file on first use and writes it back after a change. The process-wide store
 * sits in a replaceable instance that is made on first use.
 */
#include "client/object/KMObjectLocalIdStore.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "client/object/KMJSONSerialization.h"
#include "client/runtime/KMFileManager.h"
#include "client/runtime/KMLogger.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/ReplaceableInstance.h"
#include "platform/foundation/Sandbox.h"

namespace fs = std::filesystem;
using platform::Exception;

namespace {

// A function-local static, so the holder is built on first call and shared by currentStore and
// setCurrentStore.
platform::ReplaceableInstance<KMObjectLocalIdStore>& sharedStore() {
  static platform::ReplaceableInstance<KMObjectLocalIdStore> instance;
  return instance;
}

void assertLocalId(const std::string& localId) {
  if (!KMObjectLocalIdStore::isLocalId(localId))
    Exception::raise(Exception::kInternalInconsistency,
                     platform::format("Tried to get invalid local id: \"%@\".", localId));
}

// Whole or not at all: the entry goes to a side file that then takes the entry's name.
void writeEntryFile(const std::string& path, const KMObjectLocalIdStore::MapEntry& entry) {
  // The file holds referenceCount and, only once it is known, objectId.
  platform::Dictionary form{{"referenceCount", static_cast<int>(entry.referenceCount)}};
  if (entry.objectId) form.set("objectId", *entry.objectId);
  const std::string text = KMJSONSerialization::stringFromJSONObject(form);
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      KMLogger::sharedLogger()->logMessageWithLevel(KMLoggingLevelError, KMLoggingTagCommon,
                                                    "Unable to write local id entry %@", path);
      return;
    }
  }
  std::error_code error;
  // The rename replaces any existing entry file, so the entry's name holds either the old or the
  // new content.
  fs::rename(temporary, path, error);
  if (error)
    KMLogger::sharedLogger()->logMessageWithLevel(KMLoggingLevelError, KMLoggingTagCommon,
                                                  "Unable to write local id entry %@: %@", path,
                                                  error.message());
}

}  // namespace

KMObjectLocalIdStore::KMObjectLocalIdStore(Passkey, std::string diskPath) : diskPath_(std::move(diskPath)) {
  std::error_code error;
  fs::create_directories(diskPath_, error);
  if (error)
    KMLogger::sharedLogger()->logMessageWithLevel(
        KMLoggingLevelError, KMLoggingTagCommon,
        "Unable to create directories for local id storage with error: %@", error.message());
}

std::shared_ptr<KMObjectLocalIdStore> KMObjectLocalIdStore::storeWithDirectory(std::string diskPath) {
  return std::make_shared<KMObjectLocalIdStore>(Passkey{}, std::move(diskPath));
}

std::shared_ptr<KMObjectLocalIdStore> KMObjectLocalIdStore::storeWithFileManager(
    const std::shared_ptr<KMFileManager>& fileManager) {
  return storeWithDirectory(fileManager->kumoDataItemPathForPathComponent("LocalId"));
}

std::shared_ptr<KMObjectLocalIdStore> KMObjectLocalIdStore::currentStore() {
  // The maker runs only when no store is installed: the configured manager's file manager picks
  // the directory, else a fixed path under the sandbox root.
  return sharedStore().get([] {
    if (const auto manager = Kumo::_currentManager()) return storeWithFileManager(manager->fileManager());
    return storeWithDirectory(
        (platform::sandboxRoot() / "Library" / "Private Documents" / "Kumo" / "LocalId").string());
  });
}

void KMObjectLocalIdStore::setCurrentStore(std::shared_ptr<KMObjectLocalIdStore> store) {
  sharedStore().replace(std::move(store));
}

bool KMObjectLocalIdStore::isLocalId(std::string_view string) {
  // 22 is the six-character prefix plus sixteen hexadecimal digits, in either case.
  if (string.size() != 22 || !string.starts_with("local_")) return false;
  for (const char c : string.substr(6))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string KMObjectLocalIdStore::createLocalId() {
  std::uint32_t words[2];
  if (RAND_bytes(reinterpret_cast<unsigned char*>(words), sizeof words) != 1)
    Exception::raise(Exception::kInternalInconsistency, "The secure random generator failed");
  // Two random 32-bit words form one 64-bit number; e.g. words 0x1 and 0x2 give
  // "local_0000000100000002", zero-padded to sixteen digits.
  const unsigned long long number = (static_cast<unsigned long long>(words[0]) << 32) | words[1];
  char text[32];
  std::snprintf(text, sizeof text, "local_%016llx", number);
  if (!isLocalId(text))
    Exception::raise(Exception::kInternalInconsistency,
                     platform::format("Generated an invalid local id: \"%@\".", std::string(text)));
  return text;
}

KMObjectLocalIdStore::MapEntry& KMObjectLocalIdStore::getMapEntry(const std::string& localId) {
  assertLocalId(localId);
  auto found = entries_.find(localId);
  // On first use the entry is read from its file; a missing or unreadable file gives a count of 0
  // and no object id.
  if (found == entries_.end()) {
    MapEntry entry;
    const platform::Value stored = KMJSONSerialization::JSONObjectFromFileAtPath(pathFor(localId));
    if (const platform::Dictionary* form = stored.dictionary()) {
      if (const std::string* objectId = (*form)["objectId"].string()) entry.objectId = *objectId;
      entry.referenceCount = static_cast<std::int32_t>((*form)["referenceCount"].integerValue());
    }
    found = entries_.emplace(localId, entry).first;
  }
  MapEntry& entry = found->second;
  // An object id set while the id was unreferenced lives only in the cache. It is copied into the
  // entry here, and is written at once if the id is referenced, else with the entry's next write.
  if (!entry.objectId) {
    if (const auto known = inMemoryCache_.find(localId); known != inMemoryCache_.end()) {
      entry.objectId = known->second;
      if (entry.referenceCount >= 1) putMapEntry(entry, localId);
    }
  }
  return entry;
}

void KMObjectLocalIdStore::putMapEntry(const MapEntry& entry, const std::string& localId) {
  assertLocalId(localId);
  entries_[localId] = entry;
  writeEntryFile(pathFor(localId), entry);
}

void KMObjectLocalIdStore::removeMapEntry(const std::string& localId) {
  assertLocalId(localId);
  std::error_code ignored;
  fs::remove(pathFor(localId), ignored);
}

void KMObjectLocalIdStore::retainLocalIdOnDisk(const std::string& localId) {
  platform::MutexLock lock(mutex_);
  MapEntry& entry = getMapEntry(localId);
  entry.referenceCount += 1;
  putMapEntry(entry, localId);
}

void KMObjectLocalIdStore::releaseLocalIdOnDisk(const std::string& localId) {
  platform::MutexLock lock(mutex_);
  MapEntry& entry = getMapEntry(localId);
  const std::int32_t before = entry.referenceCount;
  entry.referenceCount -= 1;
  // Releasing the last reference, or an unreferenced id, clamps the count to zero and deletes the
  // file; a count of 3, by contrast, becomes 2 and is rewritten.
  if (before <= 1) {
    entry.referenceCount = 0;
    removeMapEntry(localId);
  } else {
    putMapEntry(entry, localId);
  }
}

void KMObjectLocalIdStore::setObjectId(const std::string& objectId, const std::string& localId) {
  platform::MutexLock lock(mutex_);
  MapEntry& entry = getMapEntry(localId);
  // Only a referenced id gets its object id on disk; the cache is updated either way, so lookups
  // in this process still resolve.
  if (entry.referenceCount >= 1) {
    entry.objectId = objectId;
    putMapEntry(entry, localId);
  }
  inMemoryCache_[localId] = objectId;
}

std::optional<std::string> KMObjectLocalIdStore::objectIdForLocalId(const std::string& localId) {
  platform::MutexLock lock(mutex_);
  // The cache answers first; only a miss loads the entry, which also validates the id.
  if (const auto known = inMemoryCache_.find(localId); known != inMemoryCache_.end()) return known->second;
  return getMapEntry(localId).objectId;
}

bool KMObjectLocalIdStore::clear() {
  platform::MutexLock lock(mutex_);
  inMemoryCache_.clear();
  entries_.clear();
  std::error_code error;
  // Checked before the removal, so the result tells whether any entry files existed.
  const bool heldAnything = fs::exists(diskPath_, error) && !fs::is_empty(diskPath_, error);
  // The directory is removed and made again so later writes have somewhere to go; errors from
  // either step are not reported.
  fs::remove_all(diskPath_, error);
  fs::create_directories(diskPath_, error);
  return heldAnything;
}

void KMObjectLocalIdStore::clearInMemoryCache() {
  platform::MutexLock lock(mutex_);
  inMemoryCache_.clear();
  // Entries hold the object ids that came from the same cache; the files answer for them from now on.
  entries_.clear();
}
