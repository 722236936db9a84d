// The profile reloaded from the stand-in when the token changes user, stored and announced.
#include <gtest/gtest.h>

#include "ZozedFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platformkit/PZProfile.h"
#include "platformkit/token/PZAccessToken.h"

namespace platformkit::testing {
namespace {

using platform::Dictionary;

class ProfileTest : public ZozedTest {};

TEST_F(ProfileTest, ATokenForANewUserReloadsTheProfileStoresAndAnnouncesIt) {
  seedServerConfiguration();
  std::vector<Dictionary> notes;
  // Collects the user info of every profile change notification posted while the observer is
  // registered.
  const auto observer = platform::NotificationCenter::defaultCenter().addObserverForName(
      PZProfile::didChangeNotificationName(),
      [&notes](const platform::NotificationCenter::Notification& note) { notes.push_back(note.userInfo); });
  PZProfile::enableUpdatesOnAccessTokenChange(true);
  PZAccessToken::setCurrentAccessToken(
      PZAccessToken::create("user-token", {}, {}, std::string(kAppID), std::string("42"), {}, {}));
  // The profile is loaded asynchronously, so the test polls until one is current.
  ASSERT_TRUE(waitFor([] { return PZProfile::currentProfile() != nullptr; }));
  // Removing the observer here keeps the later token change from adding to the collected notes.
  platform::NotificationCenter::defaultCenter().removeObserver(observer);

  const auto profile = PZProfile::currentProfile();
  EXPECT_EQ(profile->name(), std::optional<std::string>("Ada Lovelace"));
  EXPECT_EQ(profile->middleName(), std::optional<std::string>("Byron"));
  // Exactly one announcement, carrying the new profile and no old one, since no profile was
  // current before.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].contains("PZProfileNew"));
  EXPECT_FALSE(notes[0].contains("PZProfileOld"));
  const auto stored = PZProfile::fetchCachedProfile();
  ASSERT_NE(stored, nullptr);
  EXPECT_TRUE(stored->isEqualToProfile(*profile));

  // The same user again, an hour later: no reload.
  const auto requests = zozed().requests().size();
  advanceClock(std::chrono::hours(1));
  PZAccessToken::setCurrentAccessToken(
      PZAccessToken::create("user-token-2", {}, {}, std::string(kAppID), std::string("42"), {}, {}));
  pumpFor(std::chrono::milliseconds(200));
  // The token string changed but user ID "42" did not, and no request follows within 200 ms.
  EXPECT_EQ(zozed().requests().size(), requests);
}

TEST_F(ProfileTest, PicturePathRoundsTheSize) {
  const auto profile = PZProfile::create(std::string("42"), {}, {}, {}, {}, {}, {});
  // Both sizes are rounded to the nearest whole number: 100.4 becomes 100 and 50.6 becomes 51.
  EXPECT_EQ(profile->imagePathForPictureMode(PZProfile::PictureMode::Normal, 100.4, 50.6),
            std::optional<std::string>("42/picture?type=normal&width=100&height=51"));
}

}  // namespace
}  // namespace platformkit::testing
