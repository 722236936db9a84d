/*
 * Tests session handling against a backend reached through the signed-in client fixture: the check
 * that decides whether a token is revocable, the fields a KMSession refuses to change, fetching
 * the current session, and upgrading the current user's token to a revocable one. The fixture
 * records each request the client sends (requests(), cleared by clearLog()), and failNext()
 * replaces the next reply on a path with a given status and body. It also provides request(),
 * which reaches the backend directly and bypasses the client. The tests look at state in three
 * places after each upgrade: the in-memory user, the token kept in the keychain, and what the
 * backend accepts.
 */
#include <gtest/gtest.h>

#include <future>

#include "SignedInClientFixture.h"
#include "client/object/KMACL.h"
#include "client/runtime/KMKeychainStore.h"
#include "client/user/KMSession.h"
#include "client/user/KMSessionUtilities.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Exception.h"
#include "tests/client/object/ObjectTestSupport.h"

namespace {

using objecttest::reasonOf;
using platform::Value;
using usertest::SignedInClientTest;

// A token counts as revocable when it holds the lower-case marker "r:" anywhere in it, not only at
// the start: "abc-r:0123" passes, while "R:0123" and an "r" with no colon fail. An empty token and
// a missing token are both not revocable.
TEST(KMSessionUtilitiesTest, OnlyTokensHoldingRMarkerAreRevocable) {
  const struct {
    std::optional<std::string> token;
    bool revocable;
  } cases[] = {
      {"r:0123abcd", true},   // the marker first
      {"abc-r:0123", true},   // the marker further on
      {"0123abcdr", false},   // an r without the colon
      {"R:0123", false},      // the marker is lower case
      {"", false},            // empty
      {std::nullopt, false},  // no token at all
  };
  // The token, or "(none)" for the missing one, is streamed after the check so a failing row names
  // itself.
  for (const auto& c : cases)
    EXPECT_EQ(KMSessionUtilities::isSessionTokenRevocable(c.token), c.revocable)
        << c.token.value_or("(none)");
}

class KMSessionTest : public SignedInClientTest {
 protected:
  // The token the device keeps for the current user, read afresh from the keychain's files.
  std::optional<std::string> keychainToken() const {
    const auto store = KMKeychainStore::create(keychain()->service());
    const Value item = store->objectForKey("currentUser");
    const platform::Dictionary* secrets = item.dictionary();
    // The lookup yields nullptr when the stored item is not a dictionary or has no string under
    // "sessionToken", so a missing entry comes back as nullopt and compares unequal to any real
    // token.
    const std::string* token = secrets ? (*secrets)["sessionToken"].string() : nullptr;
    return token ? std::optional<std::string>(*token) : std::nullopt;
  }
  std::size_t upgradeRequests() const {
    std::size_t count = 0;
    // The bool adds 0 or 1, so this counts each logged upgrade call whatever its method.
    for (const auto& logged : requests()) count += logged.path == "/1/upgradeToRevocableSession";
    return count;
  }
};

TEST_F(KMSessionTest, BackendKeysAreReadOnlyAndOthersWork) {
  const auto session = KMObject::object<KMSession>();
  // Each of the six backend-owned keys is tried in three ways: setting it, removing it, and
  // removing array items from it. Each attempt raises with the key named in the reason, and the
  // key still reads nil afterwards, so a refused write leaves nothing behind.
  for (const std::string key :
       {"sessionToken", "restricted", "createdWith", "installationId", "user", "expiresAt"}) {
    EXPECT_EQ(reasonOf([&] { session->setObject(Value(true), key); }),
              "Can't change the '" + key + "' field of a KMSession.");
    EXPECT_EQ(reasonOf([&] { session->removeObjectForKey(key); }),
              "Can't remove the '" + key + "' field of a KMSession.");
    EXPECT_EQ(reasonOf([&] { session->removeObjectsInArray(platform::Array{Value(1)}, key); }),
              "Can't remove any object from '" + key + "' field of a KMSession.");
    EXPECT_TRUE(session->objectForKey(key).isNil()) << key;
  }
  // A key outside the backend-owned set behaves like a normal field: it can be set, read back and
  // removed.
  session->setObject(Value("tablet"), "deviceName");
  EXPECT_EQ(session->objectForKey("deviceName"), Value("tablet"));
  session->removeObjectForKey("deviceName");
  EXPECT_TRUE(session->objectForKey("deviceName").isNil());

  // New sessions take no default ACL, where other new objects do.
  auto defaultACL = KMACL::ACL();
  defaultACL->setPublicReadAccess(true);
  // With a public-read default ACL in place, a plain "Note" object picks it up and a new KMSession
  // does not.
  KMACL::setDefaultACL(defaultACL, false);
  EXPECT_TRUE(KMObject::objectWithClassName("Note")->ACL());
  EXPECT_FALSE(KMObject::object<KMSession>()->ACL());

  // Without the underscore, "Session" is refused as a class name; fetched sessions carry
  // "_Session", which is checked further down.
  EXPECT_EQ(reasonOf([] { KMSession::_assertValidInstanceClassName("Session"); }),
            "Cannot initialize a KMSession with a custom class name.");
}

TEST_F(KMSessionTest, CurrentSessionIsFetchedWithTheCurrentUsersToken) {
  const auto user = signedUpUser("ana");
  makeCurrent(user);
  // The log is cleared after sign-up and makeCurrent, so the single request counted below is the
  // fetch itself.
  clearLog();

  std::shared_ptr<KMSession> fetched;
  std::shared_ptr<platform::Error> failure;
  bool called = false;
  KMSession::getCurrentSessionInBackgroundWithBlock(
      [&](const std::shared_ptr<KMSession>& session, const std::shared_ptr<platform::Error>& error) {
        fetched = session;
        failure = error;
        called = true;
      });
  // The block's flag becomes visible only while the main run loop is pumped; if it is still unset
  // after 10 seconds the test stops here.
  ASSERT_TRUE(platform::MainRunLoop::pumpUntil([&] { return called; }, std::chrono::seconds(10)));
  ASSERT_TRUE(fetched) << (failure ? failure->description() : "");
  EXPECT_EQ(fetched->sessionToken(), user->sessionToken());
  EXPECT_EQ(fetched->kumoClassName(), "_Session");
  const auto logged = requests();
  // The fetch is exactly one GET of /1/sessions/me, and it carries the current user's token in the
  // session header.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].method + " " + logged[0].path, "GET /1/sessions/me");
  EXPECT_TRUE(logged[0].headers.find("X-Kumo-Session-Token"));
}

TEST_F(KMSessionTest, WithoutACurrentUserTheBackendRefusesTheSession) {
  // With no current user, the client still sends the request, only without a token header, and the
  // backend refuses it with 209.
  const auto task = KMSession::getCurrentSessionInBackground();
  task->waitUntilFinished();
  ASSERT_TRUE(task->error());
  EXPECT_EQ(task->error()->code(), 209);
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_FALSE(requests()[0].headers.find("X-Kumo-Session-Token"));
}

TEST_F(KMSessionTest, AReplyWithoutAnObjectIsNoSession) {
  makeCurrent(signedUpUser("finn"));
  // Each of these bodies parses as JSON but is not an object (an array, null and a string). Each
  // one turns a 200 reply into error 107 rather than a session.
  for (const std::string body : {"[]", "null", "\"r:token\""}) {
    failNext("/1/sessions/me", 200, body);
    const auto task = KMSession::getCurrentSessionInBackground();
    task->waitUntilFinished();
    ASSERT_TRUE(task->error()) << body;
    EXPECT_EQ(task->error()->code(), 107) << body;
  }
}

TEST_F(KMSessionTest, EnablingUpgradesOnceAndWritesTheTokenThrough) {
  const auto user = signedUpUser("ben");
  makeCurrent(user);
  const std::string oldToken = tokenOf(user);
  // A freshly signed-up token lacks the "r:" marker, so this user needs the upgrade.
  ASSERT_FALSE(KMSessionUtilities::isSessionTokenRevocable(oldToken));
  clearLog();

  platform::Error error;
  // waitForResult blocks until the task ends and fills error; code 0 means it succeeded.
  const Value upgraded = KMUser::enableRevocableSessionInBackground()->waitForResult(&error);
  ASSERT_EQ(error.code(), 0) << error.description();
  EXPECT_EQ(upgraded.object<KMUser>(), user);
  const auto token = user->sessionToken();
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->starts_with("r:")) << *token;
  // The new token is written to the keychain as well as to the user, as keychainToken() reads it
  // back from storage.
  EXPECT_EQ(keychainToken(), token);
  EXPECT_TRUE(KMUser::_isRevocableSessionEnabled());

  // The second call completes at once with nothing sent.
  EXPECT_TRUE(KMUser::enableRevocableSessionInBackground()->waitForResult(&error).isNil());
  EXPECT_EQ(upgradeRequests(), 1u);
  // The old token is gone on the backend; the new one works.
  EXPECT_EQ(request("GET", "/1/users/me", "", devserver::testing::appHeaders(oldToken)).errorCode(), 209);
  EXPECT_EQ(request("GET", "/1/users/me", "", devserver::testing::appHeaders(*token)).status, 200);
}

TEST_F(KMSessionTest, ARevocableTokenNeedsNoUpgrade) {
  const auto user = signedUpUser("cleo");
  // The upgrade here is done straight against the backend, so the client already holds an "r:"
  // token when enabling is asked for. It returns the user without sending anything.
  const auto upgraded =
      request("POST", "/1/upgradeToRevocableSession", "", devserver::testing::appHeaders(tokenOf(user)));
  ASSERT_EQ(upgraded.status, 200) << upgraded.body;
  user->_setSessionToken(upgraded.string("sessionToken"));
  makeCurrent(user);
  clearLog();
  platform::Error error;
  EXPECT_EQ(KMUser::enableRevocableSessionInBackground()->waitForResult(&error).object<KMUser>(), user);
  EXPECT_EQ(error.code(), 0) << error.description();
  EXPECT_TRUE(requests().empty());
}

TEST_F(KMSessionTest, AFailedUpgradeKeepsTheOldTokenAndTheSwitchOn) {
  const auto user = signedUpUser("dora");
  makeCurrent(user);
  const std::string oldToken = tokenOf(user);
  // A temporary failure: the upgrade is tried once all the same.
  failNext("/1/upgradeToRevocableSession", 500, R"({"code":1,"error":"down"})", 3);

  // The block is called off the main thread.
  std::promise<std::shared_ptr<platform::Error>> reported;
  KMUser::enableRevocableSessionInBackgroundWithBlock(
      [&](const std::shared_ptr<platform::Error>& error) { reported.set_value(error); });
  auto outcome = reported.get_future();
  ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A failed upgrade reports a non-null error after one request, and keeps the old token both in
  // memory and in the keychain. It still leaves revocable sessions switched on.
  EXPECT_TRUE(outcome.get());
  EXPECT_EQ(upgradeRequests(), 1u);
  EXPECT_EQ(user->sessionToken(), oldToken);
  EXPECT_EQ(keychainToken(), oldToken);
  EXPECT_TRUE(KMUser::_isRevocableSessionEnabled());
}

TEST_F(KMSessionTest, EnablingWithoutACurrentUserSendsNothing) {
  platform::Error error;
  // Without a current user there is nothing to upgrade: the result is nil with no error and no
  // request, yet the switch is still turned on.
  EXPECT_TRUE(KMUser::enableRevocableSessionInBackground()->waitForResult(&error).isNil());
  EXPECT_EQ(error.code(), 0) << error.description();
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(KMUser::_isRevocableSessionEnabled());
}

}  // namespace
