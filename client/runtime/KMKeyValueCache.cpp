/*
 * Keeps strings under file-name keys in a memory map and in a folder of files, with all disk work
 * on one dispatch queue. A write updates memory at once, then queues the file write and an
 * eviction pass. A read checks memory first and otherwise reads the file synchronously on the
 * queue. The queue also owns a DiskIndex of the folder's files in least-recently-used order. The
 * index is trusted until the folder's date shows a change it did not make, and is then rebuilt
 * from a listing.
 */
#include "client/runtime/KMKeyValueCache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "client/runtime/KMConstants.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UTF8.h"

namespace {

namespace fs = std::filesystem;
using platform::Date;

// The one place the cache reads the time.
Date currentDate() {
  return Date::now();
}

constexpr std::int64_t kMicrosPerSecond = 1000000;

// Whole seconds and nanoseconds become microseconds: tv_sec 2 and tv_nsec 500000 give 2000500.
Date dateOf(const struct timespec& time) {
  return Date(static_cast<std::int64_t>(time.tv_sec) * kMicrosPerSecond + time.tv_nsec / 1000);
}

std::optional<struct stat> statOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return info;
}

std::optional<Date> modificationDate(const std::string& path) {
  const auto info = statOf(path);
  if (!info) return std::nullopt;
  return dateOf(info->st_mtim);
}

// Sets only the modification time, leaving the access time by UTIME_OMIT, and splits microseconds
// back: 2500000 gives 2 s and 500000000 ns.
void setModificationDate(const std::string& path, Date date) {
  const auto micros = date.microsecondsSince1970();
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {static_cast<time_t>(micros / kMicrosPerSecond),
                                     static_cast<long>((micros % kMicrosPerSecond) * 1000)}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// maxAge is in seconds; an age exactly equal to it still counts as fresh.
bool isOlderThan(Date written, double maxAge) {
  return currentDate().timeIntervalSince1970() - written.timeIntervalSince1970() > maxAge;
}

}  // namespace

// Only this factory can supply the Passkey, so every cache lives in a shared_ptr, which the queued
// blocks' shared_from_this needs.
std::shared_ptr<KMKeyValueCache> KMKeyValueCache::create(std::string cacheDirectoryPath) {
  return std::make_shared<KMKeyValueCache>(Passkey{}, std::move(cacheDirectoryPath));
}

KMKeyValueCache::KMKeyValueCache(Passkey, std::string cacheDirectoryPath)
    : cacheDirectoryPath_(std::move(cacheDirectoryPath)),
      diskCacheQueue_(
          platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + ".keyvaluecache.disk")) {}

std::string KMKeyValueCache::cacheDirectoryPath() const {
  platform::Error ignored;
  (void)platform::FileManager::createDirectoryAtPath(cacheDirectoryPath_, &ignored);
  return cacheDirectoryPath_;
}

void KMKeyValueCache::checkKey(const std::string& key) {
  // A key is a file name: one that names another folder would write or delete outside the cache.
  if (key.empty() || key.find('/') != std::string::npos || key.find("..") != std::string::npos ||
      key.find('\0') != std::string::npos)
    platform::Exception::raise(
        platform::Exception::kInvalidArgument,
        "A key-value cache key must be a plain file name, without \"/\" or \"..\": " + key);
}

std::string KMKeyValueCache::filePath(const std::string& key) const {
  return (fs::path(cacheDirectoryPath_) / key).string();
}

// The size test is strict: with the default limit of 1048576, a 1048570-byte value under a 6-byte
// key is not kept, and any older copy is erased so memory never serves it.
void KMKeyValueCache::putInMemory(const std::string& key, Entry entry) {
  const bool small = entry.value.size() + key.size() < maxMemoryCacheBytesPerRecord_.load();
  platform::MutexLock guard(memoryMutex_);
  if (small)
    memoryCache_.insert_or_assign(key, std::move(entry));
  else
    memoryCache_.erase(key);
}

void KMKeyValueCache::removeFromMemory(const std::string& key) {
  platform::MutexLock guard(memoryMutex_);
  memoryCache_.erase(key);
}

// Memory is set before the queued write so that a read right after sees the value; the block holds
// a strong reference, keeping the cache alive until the write and eviction run.
void KMKeyValueCache::setObject(const std::string& value, const std::string& key) {
  checkKey(key);
  putInMemory(key, Entry{value, currentDate()});
  diskCacheQueue_->async([self = shared_from_this(), value, key] {
    self->writeFile(key, value);
    self->compact();
  });
}

std::optional<std::string> KMKeyValueCache::objectForKey(const std::string& key, double maxAge) {
  checkKey(key);
  std::optional<Entry> entry;
  {
    platform::MutexLock guard(memoryMutex_);
    if (const auto found = memoryCache_.find(key); found != memoryCache_.end()) entry = found->second;
  }
  if (entry) {
    // An entry's time is its write time, so reading it from memory never extends its life.
    if (isOlderThan(entry->creationTime, maxAge)) {
      removeObjectForKey(key);
      return std::nullopt;
    }
    // Moves the key to the newest end of the disk index, so eviction ranks it by use rather than
    // by write.
    diskCacheQueue_->async([self = shared_from_this(), key] { self->touchRecord(key); });
    return entry->value;
  }
  std::optional<std::string> value;
  bool expired = false;
  diskCacheQueue_->sync([&] {
    const auto path = filePath(key);
    // The modification date is the write's: reads mark their use in the index, not on the file, so a value
    // read often still expires.
    const auto written = modificationDate(path);
    if (!written) return;
    if (isOlderThan(*written, maxAge)) {
      expired = true;
      return;
    }
    platform::Error ignored;
    const auto data = platform::FileManager::contentsAtPath(path, &ignored);
    if (!data) return;
    value = platform::stringFromUTF8Data(*data);
    if (!value) return;
    touchRecord(key);
    // The file's write date, not now, goes into memory, so later memory hits age the same as the
    // file.
    putInMemory(key, Entry{*value, *written});
  });
  if (expired) removeObjectForKey(key);
  return value;
}

void KMKeyValueCache::removeObjectForKey(const std::string& key) {
  checkKey(key);
  removeFromMemory(key);
  diskCacheQueue_->async([self = shared_from_this(), key] { self->removeFile(key); });
}

// Runs synchronously so the folder is gone when this returns; the emptied index counts as dirty
// and is rebuilt on the next compaction.
void KMKeyValueCache::removeAllObjects() {
  {
    platform::MutexLock guard(memoryMutex_);
    memoryCache_.clear();
  }
  diskCacheQueue_->sync([&] {
    std::error_code ignored;
    fs::remove_all(cacheDirectoryPath_, ignored);
    invalidateIndex();
  });
}

void KMKeyValueCache::waitForOutstandingOperations() {
  diskCacheQueue_->sync([] {});
}

void KMKeyValueCache::writeFile(const std::string& key, const std::string& value) {
  const Date now = currentDate();
  // Read before the write, since creating the file itself changes the folder's date; a change seen
  // now came from elsewhere.
  const bool dirty = isIndexDirty();
  const auto path = filePath(key);
  platform::Error error;
  (void)platform::FileManager::createDirectoryAtPath(cacheDirectoryPath_, &error);
  // After a failed write the folder's state is unknown, so the index is dropped and rebuilt on the
  // next compaction.
  if (!platform::FileManager::writeData(platform::dataFromString(value), path, true, &error)) {
    invalidateIndex();
    return;
  }
  setModificationDate(path, now);
  if (dirty) {
    invalidateIndex();
    return;
  }
  index_.modificationDate = now;
  // A rewritten key keeps one record: a second one would later evict the file just written.
  (void)dropRecord(key);
  index_.size += value.size();
  insertRecord(Record{key, now, value.size()});
}

// Evicts from the front, the least recently used, until both the record count and the byte total
// are within limits; with the default 1000 records, a 1001st write removes one file.
void KMKeyValueCache::compact() {
  if (isIndexDirty()) rebuildIndex();
  while (!index_.records.empty() &&
         (index_.records.size() > maxDiskCacheRecords_.load() || index_.size > maxDiskCacheBytes_.load())) {
    const auto oldest = index_.records.front();
    index_.records.erase(index_.records.begin());
    // Clamped so the total never wraps below zero when records and file sizes disagree.
    index_.size -= std::min(index_.size, oldest.size);
    std::error_code ignored;
    fs::remove(filePath(oldest.name), ignored);
  }
}

bool KMKeyValueCache::isIndexDirty() const {
  if (!index_.modificationDate) return true;
  const auto folderDate = modificationDate(cacheDirectoryPath_);
  // The one-second margin lets the folder date pass as clean when it was bumped by this cache's
  // own file creation just after the index date was taken.
  return folderDate && *folderDate >= index_.modificationDate->addingSeconds(1.0);
}

void KMKeyValueCache::invalidateIndex() {
  index_ = DiskIndex{};
}

void KMKeyValueCache::rebuildIndex() {
  index_ = DiskIndex{};
  // A missing folder gives now as the index date, and since the listing then fails, an empty
  // index.
  index_.modificationDate = modificationDate(cacheDirectoryPath_).value_or(currentDate());
  std::error_code code;
  for (fs::directory_iterator it(cacheDirectoryPath_, code), end; !code && it != end; it.increment(code)) {
    const auto name = it->path().filename().string();
    const auto info = statOf(it->path().string());
    if (!info) continue;
    const auto size = static_cast<std::uint64_t>(info->st_size);
    index_.size += size;
    // Record dates come from file modification times, so the use order kept only in the index
    // falls back to write order.
    insertRecord(Record{name, dateOf(info->st_mtim), size});
  }
}

void KMKeyValueCache::insertRecord(Record record) {
  auto& records = index_.records;
  // upper_bound places a record after others with the same date, so among ties the latest
  // insertion is evicted last.
  const auto at = std::upper_bound(records.begin(), records.end(), record.date,
                                   [](const Date& date, const Record& r) { return date < r.date; });
  records.insert(at, std::move(record));
}

std::optional<KMKeyValueCache::Record> KMKeyValueCache::dropRecord(const std::string& name) {
  auto& records = index_.records;
  const auto found =
      std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.name == name; });
  if (found == records.end()) return std::nullopt;
  Record record = std::move(*found);
  records.erase(found);
  index_.size -= std::min(index_.size, record.size);
  return record;
}

// The record is re-inserted under the current time, and its size, which dropRecord took off the
// total, is added back.
void KMKeyValueCache::touchRecord(const std::string& name) {
  auto record = dropRecord(name);
  if (!record) return;
  record->date = currentDate();
  index_.size += record->size;
  insertRecord(std::move(*record));
}

void KMKeyValueCache::removeFile(const std::string& key) {
  std::error_code ignored;
  fs::remove(filePath(key), ignored);
  (void)dropRecord(key);
}
