/*
 * Tests KMKeychainStore, which archives values into generic-password items of platform::Keychain
 * under one service name and reads them back. The fixture raises logging to debug and captures the
 * log, so tests can check what is reported, then restores the level. Checks cover writing,
 * replacing and removing, scoping by service (including an empty service that matches all), bytes
 * that cannot be unarchived, the queue requirement of _removeObjectForKey and the permissions of
 * the keychain files in the sandbox.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "client/runtime/KMKeychainStore.h"
#include "client/runtime/KMLogger.h"
#include "platform/foundation/Exception.h"
#include "platform/security/Keychain.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TemporarySandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Keychain;
using platform::Value;

class KMKeychainStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is shared, so the previous level is saved here and restored in TearDown.
    previousLevel_ = KMLogger::sharedLogger()->logLevel();
    KMLogger::sharedLogger()->setLogLevel(KMLoggingLevelDebug);
  }
  void TearDown() override { KMLogger::sharedLogger()->setLogLevel(previousLevel_); }

  testsupport::TemporarySandbox sandbox_;
  testsupport::LogCapture log_;
  std::uint8_t previousLevel_ = 0;
  // The service name also appears in the queue label expected by RemovingOffTheStoresQueueRaises.
  std::shared_ptr<KMKeychainStore> store_ = KMKeychainStore::create("app.com.kumo.sdk");
};

TEST_F(KMKeychainStoreTest, ValuesAreWrittenReadReplacedAndRemoved) {
  // Reading a missing key gives nil and logs nothing, even at debug level.
  EXPECT_TRUE(store_->objectForKey("token").isNil());
  EXPECT_TRUE(log_.lines().empty());

  // A dictionary holding string, integer and date values must read back equal.
  const Value session(Dictionary{{"sessionToken", "r:abc"}, {"count", 3}, {"when", platform::Date(5)}});
  ASSERT_TRUE(store_->setObject(session, "token"));
  EXPECT_EQ(store_->objectForKey("token"), session);
  ASSERT_TRUE(store_->setObject(Value("second"), "token"));
  EXPECT_EQ(store_->objectForKey("token"), Value("second"));

  Value items;
  // Querying the keychain directly shows that replacing a value updates the one item rather than
  // adding a second.
  ASSERT_EQ(Keychain::copyMatching(Dictionary{{Keychain::kClass, Keychain::kClassGenericPassword},
                                              {Keychain::kAttrService, "app.com.kumo.sdk"},
                                              {Keychain::kReturnAttributes, true},
                                              {Keychain::kMatchLimit, Keychain::kMatchLimitAll}},
                                   &items),
            Keychain::kSuccess);
  EXPECT_EQ(items.array()->size(), 1u);

  // Setting nil removes the item and reports true; a second nil set or a remove then finds nothing
  // and reports false.
  EXPECT_TRUE(store_->setObject(Value(), "token"));
  EXPECT_TRUE(store_->objectForKey("token").isNil());
  EXPECT_FALSE(store_->setObject(Value(), "token"));
  EXPECT_FALSE(store_->removeObjectForKey("token"));
  // A GeoPoint value cannot be stored, so setObject reports false.
  EXPECT_FALSE(store_->setObject(Value(platform::GeoPoint{}), "point"));
}

TEST_F(KMKeychainStoreTest, RemovingAllReportsWhetherTheItemsAreGone) {
  // Removing all from an empty keychain still reports success.
  EXPECT_TRUE(store_->removeAllObjects());
  ASSERT_TRUE(store_->setObject(Value(1), "a"));
  ASSERT_TRUE(store_->setObject(Value(2), "b"));
  const auto other = KMKeychainStore::create("other");
  ASSERT_TRUE(other->setObject(Value(3), "c"));
  EXPECT_TRUE(store_->removeAllObjects());
  EXPECT_TRUE(store_->objectForKey("a").isNil());
  // Only items of this store's service are removed; the "other" store keeps its value.
  EXPECT_EQ(other->objectForKey("c"), Value(3));

  // A keychain that cannot be read is no empty one.
  ASSERT_TRUE(store_->setObject(Value(1), "a"));
  fs::remove_all(sandbox_.root() / "Keychain");
  // A plain file in place of the Keychain folder makes the keychain unreadable, and
  // removeAllObjects reports false instead of treating it as empty.
  std::ofstream(sandbox_.root() / "Keychain") << "not a folder";
  EXPECT_FALSE(store_->removeAllObjects());
}

TEST_F(KMKeychainStoreTest, AStoreWithoutAServiceMatchesEveryService) {
  ASSERT_TRUE(store_->setObject(Value(1), "a"));
  ASSERT_TRUE(KMKeychainStore::create("other")->setObject(Value(2), "b"));
  // An empty service name reads and removes items of every service.
  const auto everything = KMKeychainStore::create("");
  EXPECT_EQ(everything->objectForKey("a"), Value(1));
  EXPECT_TRUE(everything->removeAllObjects());
  EXPECT_TRUE(KMKeychainStore::create("other")->objectForKey("b").isNil());
}

TEST_F(KMKeychainStoreTest, BytesThatAreNoArchiveReadAsNilWithADebugLine) {
  // Adds an item directly whose data is not an archive.
  ASSERT_EQ(Keychain::add(Dictionary{{Keychain::kClass, Keychain::kClassGenericPassword},
                                     {Keychain::kAttrService, "app.com.kumo.sdk"},
                                     {Keychain::kAttrAccount, "bad"},
                                     {Keychain::kValueData, platform::Data{'j', 'u', 'n', 'k'}}}),
            Keychain::kSuccess);
  EXPECT_TRUE(store_->objectForKey("bad").isNil());
  EXPECT_TRUE(log_.contains("[Debug]"));
  // The failure is logged at debug level, and the read still returns nil rather than throwing.
  EXPECT_TRUE(log_.contains("Failed to unarchive data from keychain: "));
}

TEST_F(KMKeychainStoreTest, RemovingOffTheStoresQueueRaises) {
  try {
    (void)store_->_removeObjectForKey("a");
    FAIL() << "no exception";
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.name(), platform::Exception::kInternalInconsistency);
    EXPECT_EQ(
        exception.reason(),
        "-[KMKeychainStore _removeObjectForKey:] must be executed on com.kumo.keychain.app.com.kumo.sdk");
  }
}

TEST_F(KMKeychainStoreTest, ItemsStayPrivate) {
  ASSERT_TRUE(store_->setObject(Value("secret"), "a"));
  for (const auto& entry : fs::recursive_directory_iterator(sandbox_.root() / "Keychain")) {
    // Only permission bits are compared: folders must be owner read-write-execute only, files
    // owner read-write only.
    const auto mode = entry.status().permissions() & fs::perms::all;
    if (entry.is_directory())
      EXPECT_EQ(mode, fs::perms::owner_all) << entry.path();
    else
      EXPECT_EQ(mode, fs::perms::owner_read | fs::perms::owner_write) << entry.path();
  }
}

}  // namespace
