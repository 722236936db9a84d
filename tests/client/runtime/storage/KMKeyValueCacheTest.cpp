/*
 * Tests KMKeyValueCache, which keeps string values in memory and as one file per key in a folder,
 * and evicts them by age, record count and total bytes. Disk writes run in the background, so
 * tests call waitForOutstandingOperations before inspecting the folder. A cache from newCache
 * starts with empty memory and sees only what reached disk. age moves a file's modification time
 * back to stand for an older write.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>

#include "client/runtime/KMKeyValueCache.h"
#include "platform/foundation/Exception.h"
#include "tests/support/TemporarySandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class KMKeyValueCacheTest : public ::testing::Test {
 protected:
  // Each call makes a separate cache over the same folder, starting with an empty memory tier.
  std::shared_ptr<KMKeyValueCache> newCache() { return KMKeyValueCache::create(folder_.string()); }

  std::set<std::string> files() const {
    std::set<std::string> names;
    // A missing folder yields an empty set, so tests can check for no files before any write has
    // made the folder.
    if (!fs::exists(folder_)) return names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename());
    return names;
  }
  // Makes the stored value look as if it had been written that long ago.
  void age(const std::string& key, std::chrono::seconds by) {
    // Age is taken from the file's last write time, so setting it back by `by` makes the value
    // look written that much earlier.
    fs::last_write_time(folder_ / key, fs::file_time_type::clock::now() - by);
  }

  testsupport::TemporarySandbox sandbox_;
  fs::path folder_ = sandbox_.root() / "KumoKeyValueCache";
  std::shared_ptr<KMKeyValueCache> cache_ = newCache();
};

TEST_F(KMKeyValueCacheTest, AValueIsReadBackFromMemoryAndFromDisk) {
  cache_->setObject("[1,2]", "query");
  EXPECT_EQ(cache_->objectForKey("query", 60), "[1,2]");
  cache_->waitForOutstandingOperations();
  EXPECT_EQ(files(), std::set<std::string>{"query"});
  // A new cache can find the value only through its file on disk; a key never written gives
  // nullopt.
  EXPECT_EQ(newCache()->objectForKey("query", 60), "[1,2]");
  EXPECT_EQ(newCache()->objectForKey("other", 60), std::nullopt);
  EXPECT_EQ(cache_->cacheDirectoryPath(), folder_.string());
}

TEST_F(KMKeyValueCacheTest, AValueOlderThanTheMaximumAgeIsGoneAndItsFileRemoved) {
  cache_->setObject("v", "k");
  cache_->waitForOutstandingOperations();
  age("k", 100s);
  const auto fresh = newCache();
  // At 100 seconds the value is past the 60-second maximum; the read also schedules removal of its
  // file, which is seen after waiting.
  EXPECT_EQ(fresh->objectForKey("k", 60), std::nullopt);
  fresh->waitForOutstandingOperations();
  EXPECT_FALSE(fs::exists(folder_ / "k"));

  cache_->setObject("v", "zero");
  cache_->waitForOutstandingOperations();
  age("zero", 1s);
  // A maximum age of 0 rejects a value written even one second ago.
  EXPECT_EQ(newCache()->objectForKey("zero", 0), std::nullopt);
}

TEST_F(KMKeyValueCacheTest, AgeCountsFromTheWriteHoweverOftenTheValueIsRead) {
  cache_->setObject("v", "k");
  cache_->waitForOutstandingOperations();
  age("k", 100s);
  for (int i = 0; i < 3; ++i) {
    const auto reader = newCache();
    // Reads do not refresh the timestamp: after three reads the value is still 100 seconds old and
    // fails a limit of 50.
    EXPECT_EQ(reader->objectForKey("k", 1000), "v");
    reader->waitForOutstandingOperations();
  }
  EXPECT_EQ(newCache()->objectForKey("k", 50), std::nullopt);
}

TEST_F(KMKeyValueCacheTest, TheOldestFilesGoBeyondTheRecordLimit) {
  // Defaults are 1000 records and 10 MiB.
  EXPECT_EQ(cache_->maxDiskCacheRecords(), 1000u);
  EXPECT_EQ(cache_->maxDiskCacheBytes(), 10u * 1024 * 1024);
  // Each write is made durable, so a smaller limit keeps this quick; the rule is the same.
  cache_->setMaxDiskCacheRecords(40);
  // 41 writes against a limit of 40 evict exactly one record, the oldest, key0.
  for (int i = 0; i <= 40; ++i) cache_->setObject("v", "key" + std::to_string(i));
  cache_->waitForOutstandingOperations();
  const auto names = files();
  EXPECT_EQ(names.size(), 40u);
  EXPECT_FALSE(names.contains("key0"));
  EXPECT_TRUE(names.contains("key1"));
  EXPECT_TRUE(names.contains("key40"));
}

TEST_F(KMKeyValueCacheTest, LargeValuesStayOutOfMemoryAndWithinTheByteLimit) {
  const std::string big(6 * 1024 * 1024, 'x');
  // Two 6 MiB values together pass the 10 MiB limit, so the older is evicted; once its file is
  // removed the newer one cannot be read, so it was not held in memory.
  cache_->setObject(big, "first");
  cache_->setObject(big, "second");
  cache_->waitForOutstandingOperations();
  EXPECT_EQ(files(), std::set<std::string>{"second"});
  fs::remove(folder_ / "second");
  EXPECT_EQ(cache_->objectForKey("second", 60), std::nullopt);
}

TEST_F(KMKeyValueCacheTest, RewritingOrRemovingAKeyKeepsTheIndexTrue) {
  cache_->setMaxDiskCacheRecords(2);
  cache_->setObject("a1", "a");
  cache_->setObject("b", "b");
  // Rewriting "a" replaces its record instead of adding one, so both keys fit the limit of 2 and
  // the newer value is read.
  cache_->setObject("a2", "a");
  cache_->waitForOutstandingOperations();
  EXPECT_EQ(files(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(newCache()->objectForKey("a", 60), "a2");

  cache_->removeObjectForKey("a");
  EXPECT_EQ(cache_->objectForKey("a", 60), std::nullopt);
  // After "a" is removed, adding "c" makes only two records and nothing is evicted, so the removal
  // also left the index.
  cache_->setObject("c", "c");
  cache_->waitForOutstandingOperations();
  EXPECT_EQ(files(), (std::set<std::string>{"b", "c"}));
}

TEST_F(KMKeyValueCacheTest, RemovingAllEmptiesBothTiers) {
  cache_->setObject("v", "k");
  // Removing all deletes the folder itself before returning; a later write recreates it.
  cache_->removeAllObjects();
  EXPECT_EQ(cache_->objectForKey("k", 60), std::nullopt);
  EXPECT_FALSE(fs::exists(folder_));
  cache_->setObject("w", "k");
  cache_->waitForOutstandingOperations();
  EXPECT_EQ(newCache()->objectForKey("k", 60), "w");
}

TEST_F(KMKeyValueCacheTest, KeysThatAreNoPlainFileNameAreRefused) {
  // An empty key, a key with a separator and any key containing ".." throw platform::Exception on
  // every operation, and no file is made anywhere.
  for (const std::string key : {"", "a/b", "..", "../escape", "x..y"}) {
    EXPECT_THROW(cache_->setObject("v", key), platform::Exception) << key;
    EXPECT_THROW(cache_->objectForKey(key, 60), platform::Exception) << key;
    EXPECT_THROW(cache_->removeObjectForKey(key), platform::Exception) << key;
  }
  cache_->waitForOutstandingOperations();
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(fs::exists(sandbox_.root() / "escape"));
}

}  // namespace
