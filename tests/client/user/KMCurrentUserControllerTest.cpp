/*
 * Tests how the current user is written to the device and read back, using the UserClientTest
 * fixture's signed-up users, makeCurrent, relaunch, current-user file and keychain. The file
 * carries the class name and public data, while the session token lives only in the keychain item
 * currentUser. After relaunch, currentUser returns a new object built from those two places. Other
 * tests cover older key spellings in either place, saving the same user twice, log-out with
 * automatic users, and a controller set to the local datastore while it is off.
 */
#include <gtest/gtest.h>

#include "UserClientFixture.h"
#include "client/object/KMDecoder.h"
#include "client/user/KMAnonymousUtils.h"
#include "client/user/KMUserFileCodingLogic.h"

namespace {

using platform::Dictionary;
using platform::Value;
using usertest::UserClientTest;

using KMCurrentUserControllerTest = UserClientTest;

TEST_F(KMCurrentUserControllerTest, ARelaunchRestoresTheUserWithTheTokenFromTheKeychainOnly) {
  const auto user = signedUpUser("ann");
  const auto token = user->sessionToken();
  ASSERT_TRUE(token);
  // The password is set only to check that it never reaches the file.
  user->setPassword("not stored");
  makeCurrent(user);

  const Value file = currentUserFile();
  ASSERT_NE(file.dictionary(), nullptr);
  EXPECT_EQ((*file.dictionary())["classname"], Value("_User"));
  const Dictionary& data = *(*file.dictionary())["data"].dictionary();
  EXPECT_EQ(data["username"], Value("ann"));
  // Neither the top level nor data may hold a token, auth data or password, in either spelling.
  for (const char* secret : {"sessionToken", "session_token", "authData", "auth_data", "password"}) {
    EXPECT_FALSE(file.dictionary()->contains(secret)) << secret;
    EXPECT_FALSE(data.contains(secret)) << secret;
  }
  // The keychain item holds just the session token.
  EXPECT_EQ(keychain()->objectForKey("currentUser"), Value(Dictionary{{"sessionToken", *token}}));

  relaunch();
  const auto restored = KMUser::currentUser();
  ASSERT_NE(restored, nullptr);
  // A different object with the same id, name and token shows the user was rebuilt from storage.
  EXPECT_NE(restored, user);
  EXPECT_EQ(restored->objectId(), user->objectId());
  EXPECT_EQ(restored->username(), "ann");
  EXPECT_EQ(restored->sessionToken(), token);
  EXPECT_TRUE(restored->isCurrentUser());
  EXPECT_EQ(KMUser::currentSessionToken(), token);
}

TEST_F(KMCurrentUserControllerTest, AKeychainItemWithOnlyTheOlderTokenKeyStillGivesTheToken) {
  makeCurrent(signedUpUser("ann"));
  // Replaces the keychain item with one that has only the older session_token key.
  ASSERT_TRUE(keychain()->setObject(Dictionary{{"session_token", "older-token"}}, "currentUser"));
  relaunch();
  const auto restored = KMUser::currentUser();
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->sessionToken(), "older-token");
}

TEST_F(KMCurrentUserControllerTest, TheUserFilePrefersItsOlderKeys) {
  struct Case {
    const char* name;
    Dictionary file;
    std::optional<std::string> token;
    std::set<std::string> linked;
  };
  const Dictionary data{{"objectId", "u1"}, {"username", "ann"}};
  // Each case decodes a file into a fresh user: with both spellings present the older key wins,
  // giving "older" and tavolinauth, and with only newer keys those are read.
  const Case cases[] = {
      {"both token keys",
       Dictionary{{"session_token", "older"}, {"sessionToken", "newer"}, {"data", data}},
       "older",
       {}},
      {"newer keys only",
       Dictionary{{"sessionToken", "newer"},
                  {"authData", Dictionary{{"anonymous", Dictionary{{"id", "a"}}}}},
                  {"data", data}},
       "newer",
       {"anonymous"}},
      {"both auth keys",
       Dictionary{{"auth_data", Dictionary{{"tavolinauth", Dictionary{{"id", "f"}}}}},
                  {"authData", Dictionary{{"anonymous", Dictionary{{"id", "a"}}}}},
                  {"data", data}},
       std::nullopt,
       {"tavolinauth"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto user =
        std::dynamic_pointer_cast<KMUser>(KMObject::objectWithoutDataWithClassName("_User", std::nullopt));
    KMUserFileCodingLogic::codingLogic()->updateObject(user, c.file, *KMDecoder::objectDecoder());
    EXPECT_EQ(user->sessionToken(), c.token);
    EXPECT_EQ(user->linkedServiceNames(), c.linked);
    EXPECT_EQ(user->objectId(), "u1");
    EXPECT_EQ(user->username(), "ann");
  }
}

TEST_F(KMCurrentUserControllerTest, SavingTheSameUserAgainKeepsItsSession) {
  const auto user = signedUpUser("ann");
  const auto token = user->sessionToken();
  makeCurrent(user);
  // Making the same user current again keeps its token and the current session token.
  makeCurrent(user);
  EXPECT_EQ(KMUser::currentUser(), user);
  EXPECT_TRUE(user->isCurrentUser());
  EXPECT_EQ(user->sessionToken(), token);
  EXPECT_EQ(KMUser::currentSessionToken(), token);

  const auto other = signedUpUser("bob");
  makeCurrent(other);
  EXPECT_EQ(KMUser::currentUser(), other);
  EXPECT_EQ(KMUser::currentSessionToken(), other->sessionToken());
  // Switching users rewrites the keychain item with the new user's token.
  EXPECT_EQ(keychain()->objectForKey("currentUser"),
            Value(Dictionary{{"sessionToken", *other->sessionToken()}}));
}

TEST_F(KMCurrentUserControllerTest, AfterLogOutThereIsNoUserOrANewLazyOne) {
  makeCurrent(signedUpUser("ann"));
  // The user's own part of the log-out is not awaited here: whatever it gives, memory and device are cleared.
  controller()->logOutCurrentUserAsync()->waitUntilFinished();
  EXPECT_EQ(KMUser::currentUser(), nullptr);
  EXPECT_TRUE(currentUserFile().isNil());
  EXPECT_TRUE(keychain()->objectForKey("currentUser").isNil());

  // With automatic users on, currentUser creates a lazy anonymous user without an object id
  // instead of null, and returns that same object after.
  KMUser::enableAutomaticUser();
  const auto lazy = KMUser::currentUser();
  ASSERT_NE(lazy, nullptr);
  EXPECT_TRUE(lazy->isLazy());
  EXPECT_TRUE(lazy->isCurrentUser());
  EXPECT_FALSE(lazy->objectId());
  EXPECT_TRUE(KMAnonymousUtils::isLinkedWithUser(lazy));
  EXPECT_EQ(KMUser::currentUser(), lazy);
  // A lazy user reaches the device only once it is saved.
  EXPECT_TRUE(currentUserFile().isNil());
}

TEST_F(KMCurrentUserControllerTest, StorageInTheLocalDatastoreReportsThatTheStoreIsOff) {
  const auto manager = Kumo::_currentManager();
  // The controller is set to the offline store while the local datastore was never enabled, so
  // getting the user fails with that message.
  const auto offline = KMCurrentUserController::controllerWithStorageType(
      KMCurrentObjectStorageTypeOfflineStore, manager, manager->coreManager());
  platform::Error error;
  const auto task = offline->getCurrentUserAsyncWithOptions(0);
  (void)task->waitForResult(&error, false);
  ASSERT_NE(task->error(), nullptr);
  EXPECT_EQ(error.userInfo()["error"], Value("The local datastore is off."));
}

}  // namespace
