/*
 * Tests the file-backed persistence group and the controller that hands it out, inside a temporary
 * sandbox. The fixture's group helper creates the storage folder before each group, and resultOf
 * and failed turn every asynchronous call into a blocking one. The group tests check the folder on
 * disk directly, including the .kmlock files that only a group created with
 * KMFilePersistenceGroupOptionLockFiles leaves there. The controller tests count how often the
 * validation callback runs, and check the group returned for overlapping and for repeated
 * requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "client/runtime/KMFilePersistenceGroup.h"
#include "client/runtime/KMPersistenceController.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/TemporarySandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::Data;
using platform::Value;
using Task = KMPersistenceGroup::Task;

// Blocks until the task finishes and returns its value; the local error is dropped, so callers
// read task->error() instead.
Value resultOf(const Task& task) {
  platform::Error error;
  return task->waitForResult(&error, false);
}

// Waits for the task first so its error is settled before being read; true when the task ended
// with an error.
bool failed(const Task& task) {
  resultOf(task);
  return task->error() != nullptr;
}

class KMPersistenceGroupTest : public ::testing::Test {
 protected:
  // The entitled application groups are global, so a test that sets them must not leak them into
  // later tests.
  void TearDown() override { platform::FileManager::setEntitledApplicationGroups({}); }

  // The folder is made before the group, so the group always starts on an existing directory;
  // calling this twice gives two groups over one folder.
  std::shared_ptr<KMFilePersistenceGroup> group(std::uint64_t options = 0) {
    fs::create_directories(folder_);
    return KMFilePersistenceGroup::create(folder_.string(), options);
  }

  testsupport::TemporarySandbox sandbox_;
  fs::path folder_ = sandbox_.root() / "group";
};

TEST_F(KMPersistenceGroupTest, KeysAreReadWrittenReplacedAndRemoved) {
  const auto g = group();
  const auto missing = g->getDataAsyncForKey("config");
  // A key never written reads as nil with no error, not as a failure.
  EXPECT_TRUE(resultOf(missing).isNil());
  EXPECT_FALSE(missing->error());

  EXPECT_FALSE(failed(g->setDataAsync(Data{1, 2, 3}, "config")));
  EXPECT_EQ(resultOf(g->getDataAsyncForKey("config")), Value(Data{1, 2, 3}));
  EXPECT_FALSE(failed(g->setDataAsync(Data{9}, "config")));
  EXPECT_EQ(resultOf(g->getDataAsyncForKey("config")), Value(Data{9}));
  // The value lives in a file named after the key, and the second write replaced its bytes.
  EXPECT_TRUE(fs::exists(folder_ / "config"));

  EXPECT_FALSE(failed(g->removeDataAsyncForKey("config")));
  // Removing a key that is already gone fails, and the test expects error code 4 for it.
  const auto again = g->removeDataAsyncForKey("config");
  EXPECT_TRUE(failed(again));
  EXPECT_EQ(again->error()->code(), 4);
}

TEST_F(KMPersistenceGroupTest, OnlyALockingGroupMakesLockFilesAndRemovingAllKeepsThem) {
  const auto plain = group();
  // Without the lock-file option, locked access still succeeds but leaves no file on disk.
  EXPECT_FALSE(failed(plain->beginLockedContentAccessAsyncToDataForKey("installationId")));
  EXPECT_FALSE(failed(plain->endLockedContentAccessAsyncToDataForKey("installationId")));
  EXPECT_FALSE(fs::exists(folder_ / "installationId.kmlock"));

  const auto locking = group(KMFilePersistenceGroupOptionLockFiles);
  EXPECT_FALSE(failed(locking->beginLockedContentAccessAsyncToDataForKey("installationId")));
  EXPECT_FALSE(failed(locking->setDataAsync(Data{1}, "installationId")));
  EXPECT_FALSE(failed(locking->setDataAsync(Data{2}, "other")));
  // Removing all data while the lock is held deletes both keys' files but keeps
  // installationId.kmlock, the only entry left afterwards.
  EXPECT_FALSE(failed(locking->removeAllDataAsync()));
  EXPECT_FALSE(failed(locking->endLockedContentAccessAsyncToDataForKey("installationId")));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder_)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"installationId.kmlock"});
}

TEST_F(KMPersistenceGroupTest, TheControllerValidatesOnceAndHandsOutOneGroup) {
  std::atomic<int> validations = 0;
  const auto controller = KMPersistenceController::create("app", std::nullopt, [&](const auto&) {
    ++validations;
    // The 50 ms delay keeps the first validation pending while the second request is made, so both
    // requests share one load and one group.
    return TLTask<Value>::taskWithDelay(50);
  });
  const auto first = controller->getPersistenceGroupAsync();
  const auto second = controller->getPersistenceGroupAsync();
  platform::Error error;
  const auto a = first->waitForResult(&error, false);
  const auto b = second->waitForResult(&error, false);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(validations.load(), 1);
  const auto files = std::dynamic_pointer_cast<KMFilePersistenceGroup>(a);
  ASSERT_TRUE(files);
  // Without an application group, the group uses the controller's own storage path and no lock
  // files.
  EXPECT_EQ(files->storageDirectoryPath(), controller->_filePersistenceGroupStoragePath());
  EXPECT_EQ(files->options(), 0u);
  EXPECT_TRUE(fs::is_directory(files->storageDirectoryPath()));
}

TEST_F(KMPersistenceGroupTest, AFailedLoadIsTriedAgain) {
  int validations = 0;
  const auto controller = KMPersistenceController::create("app", std::nullopt, [&](const auto&) {
    // The first validation fails and the later ones succeed, so a failed load must not be cached.
    return ++validations == 1 ? TLTask<Value>::taskWithError(platform::Error("test", 1))
                              : TLTask<Value>::taskWithResult({});
  });
  platform::Error error;
  // The first request yields no group; the second runs validation again and yields one, which
  // makes the count 2.
  EXPECT_FALSE(controller->getPersistenceGroupAsync()->waitForResult(&error, false));
  EXPECT_TRUE(controller->getPersistenceGroupAsync()->waitForResult(&error, false));
  EXPECT_EQ(validations, 2);
}

TEST_F(KMPersistenceGroupTest, AGroupOfAnApplicationGroupLocksItsFiles) {
  platform::FileManager::setEntitledApplicationGroups({"group.x"});
  const auto controller = KMPersistenceController::create("app", "group.x", nullptr);
  platform::Error error;
  const auto group = std::dynamic_pointer_cast<KMFilePersistenceGroup>(
      controller->getPersistenceGroupAsync()->waitForResult(&error, false));
  ASSERT_TRUE(group);
  // With an application group, the path is AppGroups, the group id, Kumo and the application id
  // under the sandbox root, and the group locks its files.
  EXPECT_EQ(group->storageDirectoryPath(),
            (sandbox_.root() / "AppGroups" / "group.x" / "Kumo" / "app").string());
  EXPECT_EQ(group->options(), KMFilePersistenceGroupOptionLockFiles);
  EXPECT_FALSE(failed(group->beginLockedContentAccessAsyncToDataForKey("installationId")));
  EXPECT_TRUE(fs::exists(fs::path(group->storageDirectoryPath()) / "installationId.kmlock"));
  EXPECT_FALSE(failed(group->endLockedContentAccessAsyncToDataForKey("installationId")));
}

}  // namespace
