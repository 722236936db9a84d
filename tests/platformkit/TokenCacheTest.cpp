// The token cache across simulated launches: each older layout read once, moved into the current one and
// cleared; and the keychain store across a real process restart.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ZozedFixture.h"
#include "platform/foundation/UserDefaults.h"
#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZDynamicFrameworkLoader.h"
#include "platformkit/internal/PZKeychainStore.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/token/PZAccessTokenCache.h"

namespace platformkit::testing {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

class TokenCacheTest : public KitTest {};

// Builds an entry in the older V3 key layout with token, one permission, app ID and user ID 42,
// and no expiration key; the UUID key is set only when one is given.
Dictionary olderDictionary(const std::string& token, const std::optional<std::string>& uuid) {
  Dictionary d{{PZAccessTokenCacheV3::tokenKey(), token},
               {PZAccessTokenCacheV3::permissionsKey(), Array{"public_profile"}},
               {PZAccessTokenCacheV3::appIDKey(), kAppID},
               {PZAccessTokenCacheV3::userIDKey(), "42"}};
  if (uuid) d.set(PZAccessTokenCacheV3::UUIDKey(), *uuid);
  return d;
}

// Key under which every older layout stored its entry; with the suffix UUID it also names the
// user-defaults entry holding the UUID.
const std::string kLegacyKey = "PZAccessTokenInformationKey";

TEST_F(TokenCacheTest, EachOlderLayoutMovesIntoTheCurrentOneAcrossLaunches) {
  struct Layout {
    const char* name;
    std::function<void()> write;
    std::function<bool()> stillThere;
  };
  // Fetched anew each time because standardUserDefaults may be reset by the TearDown and SetUp
  // calls inside the loop.
  const auto defaults = [] { return UserDefaults::standardUserDefaults(); };
  const std::vector<Layout> layouts = {
      {"user defaults", [&] { defaults()->setObject(kLegacyKey, olderDictionary("v3-token", std::nullopt)); },
       [&] { return !defaults()->objectForKey(kLegacyKey).isNil(); }},
      {"keychain by bundle identifier",
       [&] {
         // The UUID in user defaults equals the one inside the keychain entry, so the older entry
         // counts as belonging to this install.
         defaults()->setObject(kLegacyKey + "UUID", "U-17");
         // ASSERT_TRUE inside a void lambda only leaves the lambda, so a failed write shows up as
         // a failure of the fetch assertions that follow.
         ASSERT_TRUE(PZKeychainStoreViaBundleID().setDictionary(olderDictionary("v3-token", "U-17"),
                                                                kLegacyKey, Value()));
       },
       [] { return PZKeychainStoreViaBundleID().dataForKey(kLegacyKey).has_value(); }},
      {"keychain by service",
       [&] {
         defaults()->setObject(kLegacyKey + "UUID", "U-21");
         ASSERT_TRUE(PZKeychainStore(PZAccessTokenCacheV4::keychainService(), std::nullopt)
                         .setDictionary(olderDictionary("v3-token", "U-21"), kLegacyKey, Value()));
       },
       [] {
         return PZKeychainStore(PZAccessTokenCacheV4::keychainService(), std::nullopt)
             .dataForKey(kLegacyKey)
             .has_value();
       }},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    // TearDown then SetUp restarts from empty state for each layout while keeping the fixture's
    // own SetUp and TearDown calls paired.
    TearDown();
    SetUp();
    layout.write();
    // Fetching through the settings' cache is what reads the older layout and moves its contents
    // into the current one.
    const auto token = PZSettings::accessTokenCache()->fetchAccessToken();
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(token->tokenString(), "v3-token");
    EXPECT_EQ(token->permissions(), PZAccessToken::Permissions{"public_profile"});
    // The older entry carries no expiration date, so the migrated token never expires.
    EXPECT_EQ(token->expirationDate(), PZClock::distantFuture());
    // After a single fetch the older entry is gone, so it cannot be read a second time.
    EXPECT_FALSE(layout.stillThere());

    simulateLaunch();
    const auto again = PZSettings::accessTokenCache()->fetchAccessToken();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->isEqual(*token));
    // Querying the current layout directly shows the token now lives there and is not re-derived
    // from the older one.
    EXPECT_TRUE(PZAccessTokenCacheV4().fetchAccessToken() != nullptr);
  }
}

TEST_F(TokenCacheTest, CurrentLayoutWithAnotherUUIDIsStaleAndRemoved) {
  const auto token = PZAccessToken::create("t", {}, {}, std::string(kAppID), std::string("42"), {}, {});
  PZAccessTokenCacheV4().cacheAccessToken(token);
  // Replacing the UUID stored in user defaults makes the cached keychain item look as if it came
  // from another install.
  UserDefaults::standardUserDefaults()->setObject(PZAccessTokenCacheV4::keychainKey(), "reinstalled");
  EXPECT_EQ(PZAccessTokenCacheV4().fetchAccessToken(), nullptr);
  // Rejecting the stale item also deletes both the user-defaults entry and the keychain item.
  EXPECT_TRUE(
      UserDefaults::standardUserDefaults()->objectForKey(PZAccessTokenCacheV4::keychainKey()).isNil());
  EXPECT_FALSE(PZKeychainStore(PZAccessTokenCacheV4::keychainService(), std::nullopt)
                   .dataForKey(PZAccessTokenCacheV4::keychainKey()));
}

TEST_F(TokenCacheTest, OlderDictionaryThatExpiredGivesNoToken) {
  Dictionary expired = olderDictionary("old", std::nullopt);
  // An expiration one second in the past is enough for the token to be refused.
  expired.set(PZAccessTokenCacheV3::expirationDateKey(), PZClock::now().addingSeconds(-1));
  EXPECT_EQ(PZAccessTokenCacheV3::accessTokenForV3Dictionary(expired), nullptr);
  // A value that is not a dictionary yields nullptr rather than a failure.
  EXPECT_EQ(PZAccessTokenCacheV3::accessTokenForV3Dictionary(Value("not a dictionary")), nullptr);
}

TEST_F(TokenCacheTest, KeychainStoreKeepsItsItemsAcrossAProcessRestart) {
  const PZKeychainStore store(std::string("net.tavolin.kit-tests.store"), std::nullopt);
  // The child writes through its own store object, so the parent reads only what actually reached
  // the keychain and survived the process.
  const pid_t child = ::fork();
  if (child == 0) {
    PZKeychainStore writer(std::string("net.tavolin.kit-tests.store"), std::nullopt);
    const bool ok =
        writer.setString(std::string("kept"), "key",
                         PZDynamicFrameworkLoader::loadkSecAttrAccessibleAfterFirstUnlockThisDeviceOnly()) &&
        writer.setDictionary(Dictionary{{"n", 1}}, "dictionary", Value());
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The parent requires the child to have exited normally with status 0 before it reads anything.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(store.stringForKey("key"), std::optional<std::string>("kept"));
  EXPECT_EQ(store.dictionaryForKey("dictionary"), std::optional<Dictionary>(Dictionary{{"n", 1}}));
  // The bundle-identifier store cannot see this item, so items written under different services
  // are kept apart.
  EXPECT_FALSE(PZKeychainStoreViaBundleID().dataForKey("key"));

  PZKeychainStore writable(std::string("net.tavolin.kit-tests.store"), std::nullopt);
  // Writing nullopt deletes the item.
  EXPECT_TRUE(writable.setData(std::nullopt, "key", Value()));
  EXPECT_TRUE(writable.setData(std::nullopt, "key", Value()));  // deleting what is gone succeeds
  EXPECT_FALSE(store.dataForKey("key"));
}

TEST_F(TokenCacheTest, SettingTheCurrentTokenPostsAndCaches) {
  const auto token = PZAccessToken::create("t", {}, {}, std::string(kAppID), std::string("42"), {}, {});
  PZAccessToken::setCurrentAccessToken(token);
  ASSERT_NE(PZSettings::accessTokenCache()->fetchAccessToken(), nullptr);
  PZAccessToken::setCurrentAccessToken(nullptr);
  // Clearing the current token also clears the cache.
  EXPECT_EQ(PZSettings::accessTokenCache()->fetchAccessToken(), nullptr);
}

}  // namespace
}  // namespace platformkit::testing
