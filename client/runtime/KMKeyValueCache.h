#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/ThreadAnnotations.h"
#include "platform/foundation/Value.h"

// Strings under string keys in two tiers: small entries in memory, and one file per key in a cache folder
// bounded in file count and total size, the least recently used going first. Each read gives the oldest
// age it accepts, counted from the write.
class KMKeyValueCache : public std::enable_shared_from_this<KMKeyValueCache> {
  struct Passkey {};

 public:
  static constexpr std::uint64_t kDefaultMaxDiskCacheBytes = 10 * 1024 * 1024;
  static constexpr std::uint64_t kDefaultMaxDiskCacheRecords = 1000;
  static constexpr std::uint64_t kDefaultMaxMemoryCacheBytesPerRecord = 1024 * 1024;

  static std::shared_ptr<KMKeyValueCache> create(std::string cacheDirectoryPath);
  KMKeyValueCache(Passkey, std::string cacheDirectoryPath);

  // Makes the folder if missing.
  std::string cacheDirectoryPath() const;

  // Keys name files: an empty key, or one with "/" or "..", raises NSInvalidArgumentException.
  void setObject(const std::string& value, const std::string& key);
  // Nothing when the key holds no value or the value was written more than maxAge seconds ago.
  std::optional<std::string> objectForKey(const std::string& key, double maxAge);
  void removeObjectForKey(const std::string& key);
  void removeAllObjects();
  // Returns once the disk work queued before it has finished.
  void waitForOutstandingOperations();

  std::uint64_t maxDiskCacheBytes() const { return maxDiskCacheBytes_; }
  void setMaxDiskCacheBytes(std::uint64_t bytes) { maxDiskCacheBytes_ = bytes; }
  std::uint64_t maxDiskCacheRecords() const { return maxDiskCacheRecords_; }
  void setMaxDiskCacheRecords(std::uint64_t records) { maxDiskCacheRecords_ = records; }
  std::uint64_t maxMemoryCacheBytesPerRecord() const { return maxMemoryCacheBytesPerRecord_; }
  void setMaxMemoryCacheBytesPerRecord(std::uint64_t bytes) { maxMemoryCacheBytesPerRecord_ = bytes; }

 private:
  struct Entry {
    std::string value;
    platform::Date creationTime;
  };
  // One file of the folder, ordered by its last use.
  struct Record {
    std::string name;
    platform::Date date;
    std::uint64_t size = 0;
  };
  // What the disk queue knows of the folder without listing it.
  struct DiskIndex {
    std::optional<platform::Date> modificationDate;
    std::uint64_t size = 0;
    std::vector<Record> records;
  };

  static void checkKey(const std::string& key);
  std::string filePath(const std::string& key) const;
  void putInMemory(const std::string& key, Entry entry);
  void removeFromMemory(const std::string& key);

  // Run on the disk queue only.
  void writeFile(const std::string& key, const std::string& value);
  void compact();
  bool isIndexDirty() const;
  void invalidateIndex();
  void rebuildIndex();
  void insertRecord(Record record);
  std::optional<Record> dropRecord(const std::string& name);
  void touchRecord(const std::string& name);
  void removeFile(const std::string& key);

  // Constant after construction.
  const std::string cacheDirectoryPath_;
  const std::shared_ptr<platform::DispatchQueue> diskCacheQueue_;

  std::atomic<std::uint64_t> maxDiskCacheBytes_ = kDefaultMaxDiskCacheBytes;
  std::atomic<std::uint64_t> maxDiskCacheRecords_ = kDefaultMaxDiskCacheRecords;
  std::atomic<std::uint64_t> maxMemoryCacheBytesPerRecord_ = kDefaultMaxMemoryCacheBytesPerRecord;

  mutable platform::Mutex memoryMutex_;
  std::unordered_map<std::string, Entry> memoryCache_ GUARDED_BY(memoryMutex_);

  // Touched only on diskCacheQueue_.
  DiskIndex index_;
};
