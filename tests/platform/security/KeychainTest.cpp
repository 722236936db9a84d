/*
 * Checks the file-backed keychain. Items keyed by class, service and account are added, queried,
 * updated and removed through dictionaries, and each call returns a status code. Items are stored
 * as owner-only files under the sandbox root. The fixture points the sandbox home variable at a
 * per-process folder, clearing it first and removing it after each test, and the static helpers
 * build the query dictionaries the tests combine.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Sandbox.h"
#include "platform/security/Keychain.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class KeychainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("keychain-test-" + std::to_string(::getpid()));
    // Clearing first matters because the folder name depends only on the process id. A folder left
    // by an earlier run with the same id would already hold items.
    fs::remove_all(root_);
    ::setenv("TAVOLIN_HOME", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  static Dictionary item(const std::string& service, const std::string& account) {
    return Dictionary{{Keychain::kClass, Keychain::kClassGenericPassword},
                      {Keychain::kAttrService, service},
                      {Keychain::kAttrAccount, account}};
  }
  // Adds the secret bytes. Given an empty dictionary, it builds the dictionary of new values that
  // update takes.
  static Dictionary withData(Dictionary dictionary, const std::string& text) {
    dictionary.set(Keychain::kValueData, Data(text.begin(), text.end()));
    return dictionary;
  }
  // Asks for the data of a single matching item.
  static Dictionary dataQuery(Dictionary query) {
    query.set(Keychain::kReturnData, true);
    query.set(Keychain::kMatchLimit, Keychain::kMatchLimitOne);
    return query;
  }
  static std::string text(const Value& value) {
    return value.data() ? std::string(value.data()->begin(), value.data()->end()) : "<none>";
  }

  fs::path root_;
};

TEST_F(KeychainTest, ItemsAreAddedReadUpdatedAndDeletedWithTheirStatuses) {
  Value result;
  EXPECT_EQ(Keychain::copyMatching(dataQuery(item("s", "a")), &result), Keychain::kItemNotFound);
  EXPECT_EQ(Keychain::add(withData(item("s", "a"), "one")), Keychain::kSuccess);
  // The same class, service and account counts as a duplicate even with different data, and the
  // stored data stays "one".
  EXPECT_EQ(Keychain::add(withData(item("s", "a"), "two")), Keychain::kDuplicateItem);
  ASSERT_EQ(Keychain::copyMatching(dataQuery(item("s", "a")), &result), Keychain::kSuccess);
  EXPECT_EQ(text(result), "one");

  // update takes the match query and, separately, the values to change.
  EXPECT_EQ(Keychain::update(item("s", "a"), withData({}, "two")), Keychain::kSuccess);
  ASSERT_EQ(Keychain::copyMatching(dataQuery(item("s", "a")), &result), Keychain::kSuccess);
  EXPECT_EQ(text(result), "two");
  EXPECT_EQ(Keychain::update(item("s", "b"), withData({}, "x")), Keychain::kItemNotFound);

  EXPECT_EQ(Keychain::remove(item("s", "a")), Keychain::kSuccess);
  // A second remove of the same item finds nothing.
  EXPECT_EQ(Keychain::remove(item("s", "a")), Keychain::kItemNotFound);
  // A dictionary without a class is refused as a bad parameter.
  EXPECT_EQ(Keychain::add(Dictionary{{Keychain::kAttrAccount, "no class"}}), Keychain::kParam);
}

TEST_F(KeychainTest, AQueryWithoutServiceMatchesEveryServiceAndListsAttributes) {
  ASSERT_EQ(Keychain::add(withData(item("one", "a"), "1")), Keychain::kSuccess);
  ASSERT_EQ(Keychain::add(withData(item("two", "b"), "2")), Keychain::kSuccess);
  // Without a service the query matches both items, and the match limit "all" makes the result an
  // array.
  Dictionary everything{{Keychain::kClass, Keychain::kClassGenericPassword},
                        {Keychain::kReturnAttributes, true},
                        {Keychain::kMatchLimit, Keychain::kMatchLimitAll}};
  Value result;
  ASSERT_EQ(Keychain::copyMatching(everything, &result), Keychain::kSuccess);
  ASSERT_TRUE(result.array());
  EXPECT_EQ(result.array()->size(), 2u);
  for (const Value& attributes : *result.array()) {
    // When only attributes are requested, the secret data is left out of each result.
    EXPECT_FALSE(attributes.dictionary()->contains(Keychain::kValueData));
    EXPECT_TRUE(attributes.dictionary()->contains(Keychain::kAttrAccount));
  }
  everything.remove(Keychain::kReturnAttributes);
  // The same query without the return flag removes every matching item in one call.
  EXPECT_EQ(Keychain::remove(everything), Keychain::kSuccess);
  EXPECT_EQ(Keychain::copyMatching(everything, &result), Keychain::kItemNotFound);
}

TEST_F(KeychainTest, ItemsArePrivateFilesInPrivateFolders) {
  ASSERT_EQ(Keychain::add(withData(item("s", "a"), "secret")), Keychain::kSuccess);
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(sandboxRoot() / "Keychain")) {
    struct stat info {};
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    if (entry.is_directory()) {
      // Masking with 0777 drops the file-type bits. Folders must be 0700 and files 0600, so only
      // the owner can reach them.
      EXPECT_EQ(info.st_mode & 0777, 0700u) << entry.path();
    } else {
      EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
      ++files;
    }
  }
  // At least one file must exist, so the loop cannot pass without checking anything.
  EXPECT_GE(files, 1);
}

}  // namespace
}  // namespace platform
