/*
 * Tests Bundle against a throwaway folder that each test fills with files. It checks that
 * Info.json is read into the info dictionary and that resources are found by name and extension. A
 * missing or malformed Info.json must give an empty dictionary. The test of the process-wide main
 * bundle swaps it and puts the original back.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/foundation/Bundle.h"

namespace platform {
namespace {

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joining the random seed and the test name keeps runs and tests from sharing a folder.
    root_ = std::filesystem::temp_directory_path() /
            ("bundle-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root_);
  }
  // remove_all deletes the folder and everything the test wrote in it.
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write(const std::string& name, const std::string& contents) {
    std::ofstream(root_ / name) << contents;
  }

  std::filesystem::path root_;
};

TEST_F(BundleTest, ReadsTheInformationDictionaryAndFindsResources) {
  write("Info.json", R"({"CFBundleIdentifier":"com.example.app","CFBundleVersion":"7"})");
  write("embedded.mobileprovision", "");
  write("README", "");
  const Bundle bundle(root_);
  EXPECT_EQ(bundle.bundlePath(), root_.string());
  EXPECT_EQ(bundle.bundleIdentifier(), "com.example.app");
  EXPECT_EQ(bundle.infoDictionary()["CFBundleVersion"], Value("7"));
  EXPECT_EQ(bundle.pathForResource("embedded", "mobileprovision"),
            (root_ / "embedded.mobileprovision").string());
  // An empty extension looks up the bare file name.
  EXPECT_EQ(bundle.pathForResource("README", ""), (root_ / "README").string());
  // A name whose extension does not match gives nullopt rather than a path.
  EXPECT_EQ(bundle.pathForResource("embedded", "plist"), std::nullopt);
}

TEST_F(BundleTest, MissingOrBrokenInformationGivesAnEmptyDictionary) {
  EXPECT_TRUE(Bundle(root_).infoDictionary().empty());
  EXPECT_EQ(Bundle(root_).bundleIdentifier(), std::nullopt);
  write("Info.json", "{broken");
  EXPECT_TRUE(Bundle(root_).infoDictionary().empty());
}

TEST_F(BundleTest, MainBundleIsTheApplicationsResourcesUnlessReplaced) {
  const auto original = Bundle::mainBundle();
  // The application's own bundle is expected to contain embedded.mobileprovision.
  EXPECT_TRUE(original->pathForResource("embedded", "mobileprovision"));

  const auto replacement = std::make_shared<Bundle>(root_, Dictionary{{"CFBundleIdentifier", "test"}});
  // setMainBundle returns the bundle it replaced, which the last line uses to restore the original
  // for later tests.
  EXPECT_EQ(Bundle::setMainBundle(replacement), original);
  EXPECT_EQ(Bundle::mainBundle(), replacement);
  Bundle::setMainBundle(original);
}

}  // namespace
}  // namespace platform
