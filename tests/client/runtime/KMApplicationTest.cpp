/*
 * Checks that KMApplication reads its environment from whichever main bundle is current and
 * forwards the icon badge number to the system application. The fixture swaps in bundles built in
 * a temporary folder and restores the original bundle in TearDown.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "client/runtime/KMApplication.h"
#include "platform/foundation/Bundle.h"

namespace {

class KMApplicationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::Bundle::setMainBundle(previous_);
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  // The folder sits under a per-process directory so parallel test processes do not share it. The
  // profile file is written empty because only its presence is varied.
  void useBundle(const std::string& folderName, bool withProvisioningProfile) {
    root_ = std::filesystem::temp_directory_path() / ("km-application-test-" + std::to_string(::getpid())) /
            folderName;
    std::filesystem::create_directories(root_);
    if (withProvisioningProfile) std::ofstream(root_ / "embedded.mobileprovision") << "";
    const auto previous = platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(root_));
    // Only the first replaced bundle is kept, so a second call does not record this test's own
    // bundle as the one to restore.
    if (!previous_) previous_ = previous;
  }

  std::filesystem::path root_;
  std::shared_ptr<platform::Bundle> previous_;
};

TEST_F(KMApplicationTest, EnvironmentFollowsTheMainBundle) {
  // The application is fetched once, before the bundle swaps, so the checks below show the
  // environment is read from the current bundle on each call.
  const auto application = KMApplication::currentApplication();
  EXPECT_FALSE(application->isAppStoreEnvironment())
      << "the application's own resources are a development build";

  // A .app folder without a provisioning profile counts as an app-store build. A .appex folder
  // with one counts as an extension and not as app-store.
  useBundle("Tavolin.app", false);
  EXPECT_TRUE(application->isAppStoreEnvironment());
  EXPECT_FALSE(application->isExtensionEnvironment());

  useBundle("Share.appex", true);
  EXPECT_FALSE(application->isAppStoreEnvironment());
  EXPECT_TRUE(application->isExtensionEnvironment());
}

TEST_F(KMApplicationTest, BadgeNumberGoesToTheSystemApplication) {
  const auto application = KMApplication::currentApplication();
  EXPECT_EQ(application->systemApplication(), platform::Application::sharedApplication());
  const long long previous = application->iconBadgeNumber();
  application->setIconBadgeNumber(42);
  EXPECT_EQ(platform::Application::sharedApplication()->applicationIconBadgeNumber(), 42);
  EXPECT_EQ(application->iconBadgeNumber(), 42);
  // The badge number belongs to the shared system application, so the prior value is put back.
  application->setIconBadgeNumber(previous);
}

}  // namespace
