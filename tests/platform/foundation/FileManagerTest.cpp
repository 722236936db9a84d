/*
 * Tests FileManager's static file operations inside a TemporarySandbox. The operations covered are
 * the home and caches folders, application-group containers that require an entitlement, the Cocoa
 * error domain and codes of failing operations, writes that replace a whole file, and copying,
 * moving and removing folders with their contents. Helpers write text and read it back, and a
 * failed read shows up as a marker string.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/FileError.h"
#include "platform/foundation/FileManager.h"
#include "tests/support/TemporarySandbox.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class FileManagerTest : public ::testing::Test {
 protected:
  // The entitlement list is set through a static setter, so it is cleared after each test to keep
  // it from reaching later tests.
  void TearDown() override { FileManager::setEntitledApplicationGroups({}); }

  static void write(const fs::path& path, const std::string& text) {
    // ASSERT inside this void helper returns only from the helper, not from the calling test.
    ASSERT_TRUE(FileManager::writeData(Data(text.begin(), text.end()), path, true, nullptr));
  }
  static std::string read(const fs::path& path) {
    const auto data = FileManager::contentsAtPath(path, nullptr);
    // A failed read gives "<missing>", so a comparison shows the absence instead of dereferencing
    // an empty optional.
    return data ? std::string(data->begin(), data->end()) : "<missing>";
  }

  testsupport::TemporarySandbox sandbox_;
};

TEST_F(FileManagerTest, HomeAndCachesLieBelowTheSandboxAndGroupsNeedAnEntitlement) {
  EXPECT_EQ(FileManager::homeDirectory(), sandbox_.root() / "Home");
  EXPECT_EQ(FileManager::cachesDirectory(), sandbox_.root() / "Home" / "Library" / "Caches");

  EXPECT_FALSE(FileManager::containerForApplicationGroup("group.a"));
  FileManager::setEntitledApplicationGroups({"group.a"});
  EXPECT_EQ(FileManager::containerForApplicationGroup("group.a"), sandbox_.root() / "AppGroups" / "group.a");
  EXPECT_FALSE(FileManager::containerForApplicationGroup("group.b"));
  // "..", and names containing a slash, are refused even when entitled, so a group container
  // always stays directly under AppGroups.
  FileManager::setEntitledApplicationGroups({"..", "a/b"});
  EXPECT_FALSE(FileManager::containerForApplicationGroup(".."));
  EXPECT_FALSE(FileManager::containerForApplicationGroup("a/b"));
}

TEST_F(FileManagerTest, FailuresCarryThePlatformCodes) {
  const auto a = sandbox_.root() / "a";
  const auto b = sandbox_.root() / "b";
  write(a, "one");
  write(b, "two");
  struct Case {
    const char* name;
    std::function<bool(Error*)> operation;
    long long code;
  };
  // Following the case names, 516 is expected for both refused overwrites, 4 for a missing source
  // or missing parent folder, and 260 for reading or listing a missing path.
  const Case cases[] = {
      {"copy onto an existing file", [&](Error* e) { return FileManager::copyItem(a, b, e); }, 516},
      {"move onto an existing file", [&](Error* e) { return FileManager::moveItem(a, b, e); }, 516},
      {"remove a missing item", [&](Error* e) { return FileManager::removeItem(sandbox_.root() / "x", e); },
       4},
      {"move a missing item", [&](Error* e) { return FileManager::moveItem(sandbox_.root() / "x", a, e); },
       4},
      {"read a missing file",
       [&](Error* e) { return FileManager::contentsAtPath(sandbox_.root() / "x", e).has_value(); }, 260},
      {"list a missing folder",
       [&](Error* e) { return FileManager::contentsOfDirectoryAtPath(sandbox_.root() / "x", e).has_value(); },
       260},
      {"write into a missing folder",
       [&](Error* e) { return FileManager::writeData({}, sandbox_.root() / "x" / "y", true, e); }, 4},
  };
  for (const auto& c : cases) {
    Error error;
    // Each operation reports failure as false; the two reads map an empty result to false through
    // has_value.
    EXPECT_FALSE(c.operation(&error)) << c.name;
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain") << c.name;
    EXPECT_EQ(error.code(), c.code) << c.name;
  }
  // Nothing was changed by the refused copy and move.
  EXPECT_EQ(read(a), "one");
  // The refused copy and move must fail before touching either file.
  EXPECT_EQ(read(b), "two");
}

TEST_F(FileManagerTest, WritesReplaceWholeAndLeaveNoTemporaryFiles) {
  const auto file = sandbox_.root() / "f";
  // A shorter second write must leave no tail of the longer first one.
  write(file, "first, longer");
  write(file, "second");
  EXPECT_EQ(read(file), "second");
  const auto names = FileManager::contentsOfDirectoryAtPath(sandbox_.root(), nullptr);
  ASSERT_TRUE(names);
  // Only "f" may remain in the folder, so no temporary file is left beside it.
  EXPECT_EQ(*names, std::vector<std::string>{"f"});
}

TEST_F(FileManagerTest, CopiesAndMovesFoldersWithTheirContents) {
  const auto folder = sandbox_.root() / "d";
  ASSERT_TRUE(FileManager::createDirectoryAtPath(folder / "inner", nullptr));
  // Creating a folder that already exists must still succeed.
  ASSERT_TRUE(FileManager::createDirectoryAtPath(folder / "inner", nullptr));
  write(folder / "inner" / "f", "x");
  // The copy comes before the move because the move removes the source folder.
  ASSERT_TRUE(FileManager::copyItem(folder, sandbox_.root() / "copy", nullptr));
  ASSERT_TRUE(FileManager::moveItem(folder, sandbox_.root() / "moved", nullptr));
  EXPECT_EQ(read(sandbox_.root() / "copy" / "inner" / "f"), "x");
  EXPECT_EQ(read(sandbox_.root() / "moved" / "inner" / "f"), "x");
  EXPECT_FALSE(FileManager::fileExistsAtPath(folder));
  ASSERT_TRUE(FileManager::removeItem(sandbox_.root() / "moved", nullptr));
  EXPECT_FALSE(FileManager::fileExistsAtPath(sandbox_.root() / "moved"));
}

}  // namespace
}  // namespace platform
