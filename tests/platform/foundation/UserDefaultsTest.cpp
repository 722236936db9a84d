// User defaults kept in one file per domain below the sandbox root, read back by a fresh instance.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/UserDefaults.h"

namespace platform {
namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters in place, so the buffer must be writable and must end
    // in that suffix. A null return stops the test here, before any defaults are written.
    char folder[] = "/tmp/defaults-test-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    home_ = folder;
    ::setenv("TAVOLIN_HOME", folder, 1);
  }
  // Removing the temporary folder after each test means no domain file can carry over into the
  // next test.
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::filesystem::path home_;
};

TEST_F(UserDefaultsTest, EveryKindOfValueSurvivesANewInstance) {
  const Dictionary nested{{"list", Array{1, "two", 3.5, Value::null()}}, {"flag", true}};
  const Data bytes{0, 1, 2, 255};
  const Date date(1234567890123456);
  {
    const auto defaults = UserDefaults::create("net.tavolin.test");
    defaults->setObject("nested", nested);
    defaults->setObject("bytes", bytes);
    defaults->setObject("date", date);
    defaults->setObject("gone", "soon");
    // The key is set and then removed on the same instance, so the reread below shows that a
    // removal is persisted, not merely that a key was never written.
    defaults->removeObjectForKey("gone");
  }
  // A second instance is created after the first leaves scope, so the values must come back by
  // reading the domain again.
  const auto reread = UserDefaults::create("net.tavolin.test");
  EXPECT_EQ(reread->objectForKey("nested"), Value(nested));
  EXPECT_EQ(reread->objectForKey("bytes"), Value(bytes));
  EXPECT_EQ(reread->objectForKey("date"), Value(date));
  EXPECT_TRUE(reread->objectForKey("gone").isNil());
  EXPECT_TRUE(std::filesystem::exists(UserDefaults::pathForDomain("net.tavolin.test")));
}

TEST_F(UserDefaultsTest, AFileThatIsNotJSONReadsAsEmpty) {
  const auto path = UserDefaults::pathForDomain("broken");
  // The parent folder is created by hand because nothing has written to this domain yet.
  std::filesystem::create_directories(path.parent_path());
  { std::ofstream(path) << "not json"; }
  const auto defaults = UserDefaults::create("broken");
  EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
  // Writing must still work after an unreadable file. A third instance sees the key, so the broken
  // content was replaced rather than kept.
  defaults->setObject("k", 1);
  EXPECT_EQ(UserDefaults::create("broken")->objectForKey("k"), Value(1));
}

}  // namespace
}  // namespace platform
