/*
 * Tests KMObjectLocalIdStore, which creates local ids, counts references to them in one JSON file
 * per id under the local id directory, and maps them to object ids. A file exists only while its
 * reference count is above zero. A mapping for an id with no references lives in memory only and
 * is lost on clearInMemoryCache. Ids retained on disk are read back by a new store opened on the
 * same directory, which is how a restart is simulated.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ObjectTestSupport.h"
#include "client/object/KMJSONSerialization.h"
#include "client/object/KMObjectLocalIdStore.h"
#include "platform/foundation/JSON.h"

namespace {

using objecttest::reasonOf;
namespace fs = std::filesystem;

class KMObjectLocalIdStoreTest : public objecttest::ObjectTest {
 protected:
  // Each call opens a separate store on the same directory, so a second call acts as a restart.
  std::shared_ptr<KMObjectLocalIdStore> open() {
    return KMObjectLocalIdStore::storeWithDirectory(localIdPath());
  }
  // Parses the id's file and writes it out again as JSON, so expectations compare JSON text rather
  // than raw file bytes.
  std::string fileText(const std::string& localId) {
    return platform::JSON::write(
        KMJSONSerialization::JSONObjectFromFileAtPath(localIdPath() + "/" + localId));
  }
};

TEST_F(KMObjectLocalIdStoreTest, LocalIdsHaveOneShape) {
  const auto store = open();
  for (int i = 0; i < 100; ++i) {
    const std::string id = store->createLocalId();
    // Every id is 22 characters. The checks below accept "local_" followed by exactly 16 hex
    // digits in either case, and reject 15 or 17 digits, a non-hex digit or a different prefix.
    EXPECT_EQ(id.size(), 22u);
    EXPECT_TRUE(KMObjectLocalIdStore::isLocalId(id)) << id;
  }
  EXPECT_TRUE(KMObjectLocalIdStore::isLocalId("local_0123456789ABCDEF"));
  EXPECT_FALSE(KMObjectLocalIdStore::isLocalId("local_0123456789abcde"));
  EXPECT_FALSE(KMObjectLocalIdStore::isLocalId("local_0123456789abcdef0"));
  EXPECT_FALSE(KMObjectLocalIdStore::isLocalId("local_0123456789abcdeg"));
  EXPECT_FALSE(KMObjectLocalIdStore::isLocalId("lokal_0123456789abcdef"));
  // Both retaining and looking up an id of the wrong shape raise the same message.
  EXPECT_EQ(reasonOf([&] { store->retainLocalIdOnDisk("nope"); }),
            "Tried to get invalid local id: \"nope\".");
  EXPECT_EQ(reasonOf([&] { store->objectIdForLocalId("nope"); }), "Tried to get invalid local id: \"nope\".");
}

TEST_F(KMObjectLocalIdStoreTest, ReferenceCountsLiveInFiles) {
  const auto store = open();
  const std::string id = store->createLocalId();
  // A fresh id has no object id and no file until it is first retained.
  EXPECT_FALSE(store->objectIdForLocalId(id));
  EXPECT_FALSE(fs::exists(localIdPath() + "/" + id));
  store->retainLocalIdOnDisk(id);
  store->retainLocalIdOnDisk(id);
  store->releaseLocalIdOnDisk(id);
  // Two retains and one release leave a count of 1 in the file.
  EXPECT_EQ(fileText(id), R"({"referenceCount":1})");
  store->setObjectId("o1", id);
  EXPECT_EQ(fileText(id), R"({"referenceCount":1,"objectId":"o1"})");
  // Releasing from 1 to 0 deletes the file, yet the mapping set earlier is still answered from
  // memory.
  store->releaseLocalIdOnDisk(id);
  EXPECT_FALSE(fs::exists(localIdPath() + "/" + id));
  EXPECT_EQ(store->objectIdForLocalId(id), "o1");
}

TEST_F(KMObjectLocalIdStoreTest, MappingsWithoutReferencesStayInMemory) {
  const auto store = open();
  const std::string id = store->createLocalId();
  store->setObjectId("o1", id);
  EXPECT_FALSE(fs::exists(localIdPath() + "/" + id));
  EXPECT_EQ(store->objectIdForLocalId(id), "o1");
  store->clearInMemoryCache();
  EXPECT_FALSE(store->objectIdForLocalId(id));
}

TEST_F(KMObjectLocalIdStoreTest, ReferencedIdsSurviveARestart) {
  std::string id;
  {
    const auto store = open();
    id = store->createLocalId();
    store->retainLocalIdOnDisk(id);
    store->retainLocalIdOnDisk(id);
    store->setObjectId("o1", id);
    // After the memory cache is cleared, the object id is read back from the file, which still
    // holds a count of 2.
    store->clearInMemoryCache();
    EXPECT_EQ(store->objectIdForLocalId(id), "o1");
  }
  const auto restarted = open();
  EXPECT_EQ(restarted->objectIdForLocalId(id), "o1");
  // Releasing drops the count from 2 to 1, so the file stays and keeps its objectId.
  restarted->releaseLocalIdOnDisk(id);
  EXPECT_EQ(fileText(id), R"({"referenceCount":1,"objectId":"o1"})");
  // clear returns true when it removed something and false when nothing was left, and in both
  // cases it keeps the directory itself.
  EXPECT_TRUE(restarted->clear());
  EXPECT_FALSE(restarted->objectIdForLocalId(id));
  EXPECT_FALSE(restarted->clear());
  EXPECT_TRUE(fs::is_directory(localIdPath()));
}

}  // namespace
