/*
 * Tests KMInstallationIdentifierStore on top of a KMPersistenceController with no group. The
 * identifier is generated once as a lowercase version-4 UUID, written to the installationId file
 * in the data directory and cached in the store. A new identifier is made when the old one is
 * cleared or when the stored bytes are not a valid identifier. storedFile and stored read that
 * file directly, so each test compares what is on disk with what the store returns; concurrent
 * first reads and an unreachable data directory are covered as well.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "client/runtime/KMFileManager.h"
#include "client/runtime/KMInstallationIdentifierStore.h"
#include "client/runtime/KMPersistenceController.h"
#include "tests/support/TemporarySandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;

// Gives every store in a test the same persistence controller for the app id "app" with no group.
class ControllerSource : public KMPersistenceControllerProvider {
 public:
  std::shared_ptr<KMPersistenceController> persistenceController() override { return controller_; }

 private:
  std::shared_ptr<KMPersistenceController> controller_ =
      KMPersistenceController::create("app", std::nullopt, nullptr);
};

class KMInstallationIdentifierStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<KMInstallationIdentifierStore> newStore() {
    return KMInstallationIdentifierStore::create(source_);
  }
  // Blocks on the asynchronous read and returns its value, which is nil when the read failed.
  static Value idOf(const std::shared_ptr<KMInstallationIdentifierStore>& store) {
    platform::Error error;
    return store->getInstallationIdentifierAsync()->waitForResult(&error, false);
  }
  fs::path storedFile() const {
    // Uses the same data directory rule as the controller, so it names the file the store writes.
    return fs::path(KMFileManager::dataDirectoryPath("app", std::nullopt)) / "installationId";
  }
  std::string stored() const {
    std::ifstream in(storedFile());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::TemporarySandbox sandbox_;
  std::shared_ptr<ControllerSource> source_ = std::make_shared<ControllerSource>();
};

TEST_F(KMInstallationIdentifierStoreTest, TheIdentifierIsMadeOnceAndReadBackByANewStore) {
  const auto first = idOf(newStore());
  ASSERT_TRUE(first.string());
  // The pattern requires lowercase hex and '4' as the version digit.
  EXPECT_TRUE(std::regex_match(*first.string(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));
  EXPECT_EQ(stored(), *first.string());
  // A fresh store reads the saved file instead of generating another identifier.
  EXPECT_EQ(idOf(newStore()), first);

  const auto store = newStore();
  EXPECT_EQ(idOf(store), first);
  // Cached: the group is not read again.
  fs::remove(storedFile());
  EXPECT_EQ(idOf(store), first);
}

TEST_F(KMInstallationIdentifierStoreTest, ClearingMakesANewOne) {
  const auto store = newStore();
  const auto first = idOf(store);
  platform::Error error;
  store->clearInstallationIdentifierAsync()->waitForResult(&error, false);
  // Clearing deletes the file, and the next read writes a new identifier to it.
  EXPECT_FALSE(fs::exists(storedFile()));
  const auto second = idOf(store);
  ASSERT_TRUE(second.string());
  EXPECT_NE(second, first);
  EXPECT_EQ(stored(), *second.string());
}

TEST_F(KMInstallationIdentifierStoreTest, StoredBytesThatAreNoIdentifierAreReplaced) {
  // Empty text, text that is no UUID, raw bytes, a value one digit short and one two characters
  // too long must each be replaced by a fresh 36-character identifier that is also written back.
  const std::string cases[] = {"", "not-a-uuid", std::string("\xff\xfe", 2),
                               "0c5c4d9e-6b1b-4c1e-9d8a-3f2e1d0c9b8",
                               "0c5c4d9e-6b1b-4c1e-9d8a-3f2e1d0c9b8zz"};
  for (const auto& bad : cases) {
    fs::create_directories(storedFile().parent_path());
    std::ofstream(storedFile(), std::ios::binary) << bad;
    const auto id = idOf(newStore());
    ASSERT_TRUE(id.string()) << bad;
    EXPECT_EQ(id.string()->size(), 36u) << bad;
    EXPECT_EQ(stored(), *id.string()) << bad;
  }
  // Uppercase hex is accepted and returned unchanged, so reading checks the form without regard to
  // case even though generation writes lowercase.
  std::ofstream(storedFile()) << "0C5C4D9E-6B1B-4C1E-9D8A-3F2E1D0C9B8A";
  EXPECT_EQ(idOf(newStore()), Value("0C5C4D9E-6B1B-4C1E-9D8A-3F2E1D0C9B8A"));
}

TEST_F(KMInstallationIdentifierStoreTest, ConcurrentFirstReadsMakeOneIdentifier) {
  const auto store = newStore();
  std::vector<std::shared_ptr<TLTask<Value>>> tasks(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot of tasks, so the vector needs no lock; the tasks are
  // waited on only after every thread has joined.
  for (auto& task : tasks) threads.emplace_back([&] { task = store->getInstallationIdentifierAsync(); });
  for (auto& thread : threads) thread.join();
  std::set<std::string> ids;
  for (const auto& task : tasks) {
    platform::Error error;
    const auto id = task->waitForResult(&error, false);
    ASSERT_TRUE(id.string());
    ids.insert(*id.string());
  }
  // A single distinct value shows that only one identifier was created and saved.
  EXPECT_EQ(ids.size(), 1u);
}

TEST_F(KMInstallationIdentifierStoreTest, AnUnreadableGroupGivesNilAndIsReadAgain) {
  // A file where the data directory's parent should be keeps the group from being made.
  const auto blocker = sandbox_.root() / "Home" / "Library";
  fs::create_directories(blocker.parent_path());
  std::ofstream(blocker) << "in the way";
  const auto store = newStore();
  const auto task = store->getInstallationIdentifierAsync();
  platform::Error error;
  // Failing to reach the directory gives a nil value without setting an error on the task.
  EXPECT_TRUE(task->waitForResult(&error, false).isNil());
  EXPECT_FALSE(task->error());

  fs::remove(blocker);
  // The nil was not cached, so once the blocker is gone the same store reads an identifier.
  EXPECT_TRUE(idOf(store).string());
}

}  // namespace
