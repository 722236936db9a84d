/*
 * Tests KMFileManager and KMFileStagingController inside a temporary sandbox. They check where the
 * data and cache directories resolve with and without an application group, and which codes the
 * asynchronous copy, move and remove tasks fail with. They also check how staging clears its
 * folder, names files and refuses names that would leave it. Each test builds paths under
 * sandbox_.root(), waits on the returned task through failureOf, then inspects the disk with
 * std::filesystem. TearDown resets the entitled groups so a group granted in one test is not seen
 * by the next.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "client/runtime/KMFileManager.h"
#include "client/runtime/KMFileStagingController.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/TemporarySandbox.h"

namespace {

namespace fs = std::filesystem;
using platform::Error;
using platform::FileManager;
using Task = KMFileManager::Task;

// Waits for the task; the error it failed with, or none.
std::optional<Error> failureOf(const Task& task) {
  // The error out-parameter is filled by the wait but not used; the answer comes from
  // task->error(), so nullopt means the task finished without an error.
  Error error;
  task->waitForResult(&error, false);
  if (!task->error()) return std::nullopt;
  return *task->error();
}

void writeText(const fs::path& path, const std::string& text) {
  // Parent folders are made first so a nested path such as from/two/inner can be written in one
  // call.
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(FileManager::writeData(platform::Data(text.begin(), text.end()), path, true, nullptr));
}

class KMFileManagerTest : public ::testing::Test {
 protected:
  // Entitled groups are process-wide state in FileManager, so clearing them here keeps the group
  // test from making containers reachable in later tests.
  void TearDown() override { FileManager::setEntitledApplicationGroups({}); }

  testsupport::TemporarySandbox sandbox_;
};

TEST_F(KMFileManagerTest, WithoutAGroupTheDataLivesInTheHomeLibrary) {
  // With no group the data directory is made under Home/Library/Private Documents/Kumo as soon as
  // the manager is created.
  const auto files = KMFileManager::create("app", std::nullopt);
  const auto expected = sandbox_.root() / "Home" / "Library" / "Private Documents" / "Kumo";
  EXPECT_EQ(files->kumoDefaultDataDirectoryPath(), expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
  // Deleting the directory and asking again shows the getter recreates it on demand, not only at
  // creation.
  fs::remove_all(expected);
  EXPECT_EQ(files->kumoDefaultDataDirectoryPath(), expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
  // Item paths are only joined onto the directory; the item itself is not created.
  EXPECT_EQ(files->kumoDataItemPathForPathComponent("LocalId"), (expected / "LocalId").string());
  EXPECT_FALSE(fs::exists(expected / "LocalId"));

  const auto caches = sandbox_.root() / "Home" / "Library" / "Caches";
  EXPECT_EQ(files->kumoCacheItemPathForPathComponent("KMFileStaging"),
            (caches / "Kumo" / "KMFileStaging").string());
  // A component holding ".." is normalized, so "../KumoKeyValueCache/" lands beside Kumo in Caches
  // and the trailing slash is dropped.
  EXPECT_EQ(files->kumoCacheItemPathForPathComponent("../KumoKeyValueCache/"),
            (caches / "KumoKeyValueCache").string());
}

TEST_F(KMFileManagerTest, WithAGroupTheDataLivesInItsContainerByApplicationId) {
  // Reachability follows only the entitled groups, so the same identifier turns from false to true
  // after setEntitledApplicationGroups.
  EXPECT_FALSE(KMFileManager::isApplicationGroupContainerReachableForGroupIdentifier("group.tavolin"));
  FileManager::setEntitledApplicationGroups({"group.tavolin"});
  EXPECT_TRUE(KMFileManager::isApplicationGroupContainerReachableForGroupIdentifier("group.tavolin"));

  const auto files = KMFileManager::create("app", "group.tavolin");
  // With a group, the application id "app" is added below the group's Kumo folder, while the local
  // sandbox path stays at the group-less location.
  const auto expected = sandbox_.root() / "AppGroups" / "group.tavolin" / "Kumo" / "app";
  EXPECT_EQ(files->kumoDefaultDataDirectoryPath(), expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_EQ(files->kumoLocalSandboxDataDirectoryPath(),
            (sandbox_.root() / "Home" / "Library" / "Private Documents" / "Kumo").string());
}

TEST_F(KMFileManagerTest, CopyAndMoveOntoAnExistingDestinationFailWith516) {
  const auto a = sandbox_.root() / "a";
  const auto b = sandbox_.root() / "b";
  writeText(a, "a");
  writeText(b, "b");
  // A copy and a move onto b, which already exists, both fail with code 516 and leave a in place,
  // so the later move of a to c still has a source.
  const auto copy = failureOf(KMFileManager::copyItemAsyncAtPath(a, b));
  const auto move = failureOf(KMFileManager::moveItemAsyncAtPath(a, b));
  ASSERT_TRUE(copy && move);
  EXPECT_EQ(copy->code(), 516);
  EXPECT_EQ(move->code(), 516);
  EXPECT_FALSE(failureOf(KMFileManager::moveItemAsyncAtPath(a, sandbox_.root() / "c")));
  EXPECT_TRUE(fs::exists(sandbox_.root() / "c"));
}

TEST_F(KMFileManagerTest, RemovingAMissingItemSucceeds) {
  // A missing path counts as already removed: no error and a nil result.
  const auto task = KMFileManager::removeItemAtPathAsync((sandbox_.root() / "missing").string());
  EXPECT_FALSE(failureOf(task));
  EXPECT_TRUE(task->result().isNil());
}

TEST_F(KMFileManagerTest, MovingTheContentsOfAFolder) {
  const auto from = sandbox_.root() / "from";
  writeText(from / "one", "1");
  writeText(from / "two" / "inner", "2");
  // Moving a folder onto itself succeeds and leaves its contents where they were.
  EXPECT_FALSE(failureOf(
      KMFileManager::moveContentsOfDirectoryAsyncAtPath(from, from, TLExecutor::immediateExecutor())));
  EXPECT_TRUE(fs::exists(from / "one"));

  const auto to = sandbox_.root() / "to";
  // The contents, nested folder included, move across, and the source folder stays behind but
  // empty.
  EXPECT_FALSE(failureOf(
      KMFileManager::moveContentsOfDirectoryAsyncAtPath(from, to, TLExecutor::immediateExecutor())));
  EXPECT_TRUE(fs::exists(to / "one"));
  EXPECT_TRUE(fs::exists(to / "two" / "inner"));
  EXPECT_TRUE(fs::is_empty(from));

  writeText(from / "one", "again");
  // With "one" already in "to", the folder move fails with the same code 516 as a single copy or
  // move onto an existing item.
  const auto clash =
      failureOf(KMFileManager::moveContentsOfDirectoryAsyncAtPath(from, to, TLExecutor::immediateExecutor()));
  ASSERT_TRUE(clash);
  EXPECT_EQ(clash->code(), 516);
}

TEST_F(KMFileManagerTest, RemovingAFoldersContentsKeepsItsLockFiles) {
  const auto folder = sandbox_.root() / "data";
  writeText(folder / "applicationId", "x");
  writeText(folder / "applicationId.kmlock", "");
  writeText(folder / "sub" / "file", "y");
  // Everything not ending in .kmlock is removed, subfolders included, so a lock kept beside
  // applicationId survives.
  EXPECT_FALSE(failureOf(KMFileManager::removeDirectoryContentsAsyncAtPath(folder)));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"applicationId.kmlock"});

  // On a folder that does not exist this fails with code 260, unlike removeItemAtPathAsync, which
  // succeeds on a missing path.
  const auto missing = failureOf(KMFileManager::removeDirectoryContentsAsyncAtPath(sandbox_.root() / "none"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->code(), 260);
}

// Supplies one KMFileManager without a group, so the staging controller resolves its folder under
// the Home caches.
class FileManagerSource : public KMFileManagerProvider {
 public:
  std::shared_ptr<KMFileManager> fileManager() override { return files_; }

 private:
  std::shared_ptr<KMFileManager> files_ = KMFileManager::create("app", std::nullopt);
};

TEST_F(KMFileManagerTest, StagingClearsTheFolderFirstAndNamesFilesByUniqueId) {
  const auto source = std::make_shared<FileManagerSource>();
  const auto stagingFolder = sandbox_.root() / "Home" / "Library" / "Caches" / "Kumo" / "KMFileStaging";
  // The leftover file exists before the controller is made, to show that staging clears the folder
  // when it first runs.
  writeText(stagingFolder / "left-over", "old");
  writeText(sandbox_.root() / "upload.txt", "from a file");

  const auto staging = KMFileStagingController::controllerWithDataSource(source);
  EXPECT_EQ(staging->stagedFilesDirectoryPath(), stagingFolder.string());
  // The staged name is the unique id in uppercase hex, an underscore, then the given name: 255
  // gives "FF_a.txt" and 0 gives "0_b.txt".
  EXPECT_EQ(fs::path(staging->stagedFilePathForFileWithName("a.txt", 255)).filename(), "FF_a.txt");

  const auto fromData = staging->stageFileAsyncWithData(platform::Data{'h', 'i'}, "a.txt", 255);
  const auto fromFile = staging->stageFileAsyncAtPath((sandbox_.root() / "upload.txt").string(), "b.txt", 0);
  EXPECT_FALSE(failureOf(fromData));
  EXPECT_FALSE(failureOf(fromFile));
  // Both tasks resolve to the full staged path as a string value.
  EXPECT_EQ(fromData->result(), platform::Value((stagingFolder / "FF_a.txt").string()));
  EXPECT_EQ(fromFile->result(), platform::Value((stagingFolder / "0_b.txt").string()));
  // The leftover is gone while the new file is present, so the clearing ran before the writes.
  EXPECT_FALSE(fs::exists(stagingFolder / "left-over"));
  EXPECT_TRUE(fs::exists(stagingFolder / "FF_a.txt"));
}

TEST_F(KMFileManagerTest, StagedNamesThatCouldLeaveTheFolderAreRefused) {
  const auto source = std::make_shared<FileManagerSource>();
  const auto staging = KMFileStagingController::controllerWithDataSource(source);
  // Names holding a separator, or equal to "." or "..", fail with code 514, and nothing is written
  // outside the staging folder.
  for (const std::string name : {"../../escape", "a/b", "..", "."}) {
    const auto failure = failureOf(staging->stageFileAsyncWithData(platform::Data{'x'}, name, 1));
    ASSERT_TRUE(failure) << name;
    EXPECT_EQ(failure->code(), 514) << name;
  }
  EXPECT_FALSE(fs::exists(sandbox_.root() / "Home" / "Library" / "escape"));
}

}  // namespace
