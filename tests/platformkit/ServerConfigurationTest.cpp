// The server configuration's first load, its cache and its failures, and the token refresh that rides on
// a connection, against the Zozed stand-in.
#include <gtest/gtest.h>

#include "ZozedFixture.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/UserDefaults.h"
#include "platformkit/PZServerConfiguration.h"
#include "platformkit/PZServerConfigurationManager.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/token/PZAccessToken.h"
#include "platformkit/zozed/PZZozedRequest.h"
#include "platformkit/zozed/PZZozedRequestConnection.h"

namespace platformkit::testing {
namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using Configuration = std::shared_ptr<const PZServerConfiguration>;
using ErrorPtr = std::shared_ptr<platform::Error>;

// Records how often a completion ran and what its last call received.
struct Loaded {
  int calls = 0;
  Configuration configuration;
  ErrorPtr error;
};

// Captures the record by reference, so the record must outlive the load. Each test waits for the
// calls before its records go out of scope.
PZServerConfigurationManager::Completion recordInto(Loaded& loaded) {
  return [&loaded](Configuration configuration, ErrorPtr error) {
    ++loaded.calls;
    loaded.configuration = std::move(configuration);
    loaded.error = std::move(error);
  };
}

// Counts the logged requests whose "path" equals the given path exactly, including the empty path.
std::size_t countPath(const Array& log, const std::string& path) {
  std::size_t count = 0;
  for (const auto& entry : log)
    if ((*entry.dictionary())["path"] == Value(path)) ++count;
  return count;
}

class ServerConfigurationTest : public ZozedTest {};

TEST_F(ServerConfigurationTest, FirstLoadIsABatchOfTwoCachedInTheUserDefaultsAndReusedWithinAnHour) {
  Loaded first;
  Loaded second;
  PZServerConfigurationManager::loadServerConfigurationWithCompletionBlock(recordInto(first));
  PZServerConfigurationManager::loadServerConfigurationWithCompletionBlock(recordInto(second));
  ASSERT_TRUE(waitFor([&] { return first.calls == 1 && second.calls == 1; }));
  // Gives requests sent after the completions time to reach the log before they are counted.
  pumpFor(std::chrono::milliseconds(100));

  // The load's own request, with the configuration request the piggyback adds while only defaults are held.
  auto log = zozed().requests();
  EXPECT_EQ(countPath(log, ""), 1u);
  EXPECT_EQ(countPath(log, kAppID), 2u);
  ASSERT_NE(first.configuration, nullptr);
  EXPECT_EQ(first.configuration, second.configuration);
  EXPECT_FALSE(first.configuration->isDefaults());
  EXPECT_EQ(first.configuration->appName(), std::optional<std::string>("Tavolin"));
  EXPECT_TRUE(first.configuration->isAdvertisingIDEnabled());
  EXPECT_TRUE(first.configuration->isImplicitPurchaseLoggingSupported());
  EXPECT_TRUE(first.configuration->useNativeDialogForDialogName("message"));
  EXPECT_NE(first.configuration->dialogConfigurationForDialogName("share"), nullptr);
  // The loaded configuration is stored as data under a key built from the app ID.
  EXPECT_TRUE(platform::UserDefaults::standardUserDefaults()
                  ->objectForKey(PZServerConfigurationManager::userDefaultsKeyForAppID(kAppID))
                  .data());

  // A new launch within the hour takes it from the user defaults without a request.
  simulateLaunch();
  // After 3599 seconds the completion has already run by the next line, with no waiting and no new
  // request.
  advanceClock(std::chrono::seconds(3599));
  Loaded cached;
  PZServerConfigurationManager::loadServerConfigurationWithCompletionBlock(recordInto(cached));
  EXPECT_EQ(cached.calls, 1);
  ASSERT_NE(cached.configuration, nullptr);
  EXPECT_EQ(cached.configuration->appName(), std::optional<std::string>("Tavolin"));
  EXPECT_EQ(zozed().requests().size(), log.size());

  // An hour old, it is fetched again.
  advanceClock(std::chrono::seconds(1));
  Loaded refetched;
  PZServerConfigurationManager::loadServerConfigurationWithCompletionBlock(recordInto(refetched));
  ASSERT_TRUE(waitFor([&] { return refetched.calls == 1; }));
  EXPECT_GT(zozed().requests().size(), log.size());
}

TEST_F(ServerConfigurationTest, AFailureHoldsForAnHour) {
  // Scripts a status 500 reply with an image content type for the batch path.
  zozed().script(
      Dictionary{{"path", "batch"}, {"status", 500}, {"text", "down"}, {"contentType", "image/gif"}});
  Loaded failed;
  PZServerConfigurationManager::loadServerConfigurationWithCompletionBlock(recordInto(failed));
  ASSERT_TRUE(waitFor([&] { return failed.calls == 1; }));
  ASSERT_NE(failed.error, nullptr);
  EXPECT_EQ(failed.configuration, nullptr);
  const auto sent = zozed().requests().size();

  advanceClock(std::chrono::seconds(3599));
  Loaded again;
  PZServerConfigurationManager::loadServerConfigurationWithCompletionBlock(recordInto(again));
  // Within the hour the load answers at once with an error and sends nothing, while the cached
  // configuration stays the defaults.
  EXPECT_EQ(again.calls, 1);
  EXPECT_NE(again.error, nullptr);
  EXPECT_EQ(zozed().requests().size(), sent);
  EXPECT_TRUE(PZServerConfigurationManager::cachedServerConfiguration()->isDefaults());

  // Clears the scripted failure, so the request sent after the hour succeeds.
  zozed().reset();
  advanceClock(std::chrono::seconds(1));
  Loaded recovered;
  PZServerConfigurationManager::loadServerConfigurationWithCompletionBlock(recordInto(recovered));
  ASSERT_TRUE(waitFor([&] { return recovered.calls == 1; }));
  EXPECT_EQ(recovered.error, nullptr);
  ASSERT_NE(recovered.configuration, nullptr);
}

TEST_F(ServerConfigurationTest, ValuesOfTheWrongTypeFallBackInsteadOfFailing) {
  // Every field has the wrong type, or holds entries of the wrong type. The response is still
  // processed with no error, and the test expects the values below rather than a failed load.
  PZServerConfigurationManager::processLoadRequestResponse(
      Dictionary{
          {"name", Array{1}},
          {"app_events_feature_bitmask", "2"},
          {"ios_dialog_configs", Dictionary{{"data", Array{Value("x"), Dictionary{{"name", 5}}}}}},
          {"ios_sdk_dialog_flows", "none"},
          {"ios_sdk_error_categories", Array{Value(1), Dictionary{{"name", "other"}, {"items", "all"}}}}},
      nullptr, kAppID);
  const auto configuration = PZServerConfigurationManager::cachedServerConfiguration();
  // The fallback values still form a loaded configuration and not the defaults object.
  EXPECT_FALSE(configuration->isDefaults());
  EXPECT_EQ(configuration->appName(), std::nullopt);
  EXPECT_FALSE(configuration->isAdvertisingIDEnabled());
  EXPECT_TRUE(configuration->isImplicitPurchaseLoggingSupported());
  EXPECT_TRUE(configuration->dialogFlows().empty());
}

TEST_F(ServerConfigurationTest, AStaleTokenAddsTheRefreshPairAndTheMergedTokenBecomesCurrent) {
  seedServerConfiguration();
  // Creating the token while the clock runs 25 hours behind makes it 25 hours old once the clock
  // is moved forward again.
  advanceClock(std::chrono::hours(-25));
  const auto token = PZAccessToken::create("old-token", {"public_profile", "email"}, {}, std::string(kAppID),
                                           std::string("42"), {}, {});
  PZAccessToken::setCurrentAccessToken(token);
  advanceClock(std::chrono::hours(25));

  int calls = 0;
  PZZozedRequest::create("me", Dictionary{{"fields", "id"}})
      ->startWithCompletionHandler([&calls](auto, const Value&, ErrorPtr) { ++calls; });
  // The completion and the token swap are waited for together, since the new token need not be
  // current when the completion runs.
  ASSERT_TRUE(waitFor([&] { return calls == 1 && PZAccessToken::currentAccessToken() != token; }));

  const auto log = zozed().requests();
  // The empty path appears once, alongside one refresh request and one permissions request.
  EXPECT_EQ(countPath(log, ""), 1u);
  EXPECT_EQ(countPath(log, "oauth/access_token"), 1u);
  EXPECT_EQ(countPath(log, "me/permissions"), 1u);
  const auto refreshed = PZAccessToken::currentAccessToken();
  // The merged token takes its string from the refresh reply, its granted and declined permissions
  // from the permissions reply, and keeps user ID "42".
  EXPECT_EQ(refreshed->tokenString(), "refreshed-1");
  EXPECT_EQ(refreshed->permissions(), PZAccessToken::Permissions{"public_profile"});
  EXPECT_EQ(refreshed->declinedPermissions(), PZAccessToken::Permissions{"email"});
  EXPECT_EQ(refreshed->userID(), std::optional<std::string>("42"));

  // Within the hour no second refresh is tried.
  calls = 0;
  PZZozedRequest::create("me", Dictionary{{"fields", "id"}})
      ->startWithCompletionHandler([&calls](auto, const Value&, ErrorPtr) { ++calls; });
  ASSERT_TRUE(waitFor([&] { return calls == 1; }));
  // The refresh path is still counted only once.
  EXPECT_EQ(countPath(zozed().requests(), "oauth/access_token"), 1u);
}

}  // namespace
}  // namespace platformkit::testing
