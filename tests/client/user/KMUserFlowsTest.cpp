/*
 * Runs end-to-end user flows through the client against the development backend: sign-up, log-in,
 * become, log-out, password reset, the callback forms, automatic (lazy) users, anonymous users and
 * links to an application auth provider. The fixture's helpers check each outcome from the
 * backend's side by asking "/1/users/me" with a session token, for its answer code, objectId or
 * authData. requestsTo() counts the client's logged calls by method and path. TestProvider is
 * registered under kTestAuthType so linking, log-in and unlink calls reach a provider that accepts
 * everything and records the auth data it last got. TearDown switches revocable sessions back off,
 * so a test that enables them does not carry that into the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "UserClientFixture.h"
#include "client/network/KMObjectSync.h"
#include "client/user/KMAnonymousUtils.h"
#include "client/user/KMUser.h"
#include "client/user/KMUserAuthenticationDelegate.h"
#include "platform/dispatch/MainRunLoop.h"
#include "platform/foundation/Exception.h"

namespace {

using platform::Dictionary;
using platform::Value;
using namespace std::chrono_literals;

// The type name under which TestProvider is registered and under which linked accounts appear in
// authData.
constexpr const char* kTestAuthType = "tavolinauth";

// A provider of the application's own: it accepts whatever it is handed and remembers it.
class TestProvider : public KMUserAuthenticationDelegate {
 public:
  bool restoreAuthenticationWithAuthData(const std::optional<Dictionary>& authData) override {
    std::lock_guard lock(mutex_);
    restored_.push_back(authData);
    return true;
  }
  // Returns nullopt both when nothing was restored yet and when the last call was a
  // deauthentication; the tests use it for the latter.
  std::optional<Dictionary> lastRestored() {
    std::lock_guard lock(mutex_);
    return restored_.empty() ? std::nullopt : restored_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<std::optional<Dictionary>> restored_;
};

class KMUserFlowsTest : public usertest::UserClientTest {
 protected:
  void TearDown() override {
    KMUser::_setRevocableSessionEnabled(false);
    UserClientTest::TearDown();
  }

  // Passing nullopt leaves the password unset. The default "secret" is the password a later test
  // logs in with.
  static KMUser::Pointer newUser(const std::string& username,
                                 const std::optional<std::string>& password = "secret") {
    auto user = KMUser::user();
    user->setUsername(username);
    if (password) user->setPassword(password);
    return user;
  }
  static KMUser::Pointer signedUp(const std::string& username) {
    auto user = newUser(username);
    platform::Error error;
    // EXPECT rather than ASSERT, because a helper that returns a value cannot stop the test; a
    // failed sign-up is recorded and the user is still returned.
    EXPECT_TRUE(user->signUp(&error)) << error.description();
    return user;
  }
  // The server's answer to "who am I" for the token: 0 when it knows the session, else the error code.
  int whoAmI(const std::string& token) const {
    const auto reply = request("GET", "/1/users/me", "", devserver::testing::appHeaders(token));
    // errorCode() is read only for non-200 replies, so 0 unambiguously means the backend knew the
    // token.
    return reply.status == 200 ? 0 : reply.errorCode();
  }
  std::string serverObjectIdOf(const std::string& token) const {
    return request("GET", "/1/users/me", "", devserver::testing::appHeaders(token)).string("objectId");
  }
  Dictionary serverAuthDataOf(const std::string& token) const {
    const auto reply = request("GET", "/1/users/me", "", devserver::testing::appHeaders(token));
    const Value body = platform::JSON::parse(reply.body);
    const Value* authData = body.dictionary() ? body.dictionary()->find("authData") : nullptr;
    // A reply without authData, or with authData that is not an object, gives an empty dictionary,
    // so a find on it returns nullptr.
    return authData && authData->dictionary() ? *authData->dictionary() : Dictionary{};
  }
  std::size_t requestsTo(const std::string& method, const std::string& path) const {
    std::size_t count = 0;
    for (const auto& logged : requests())
      if (logged.method == method && logged.path == path) ++count;
    return count;
  }
  static std::shared_ptr<TestProvider> registerTestProvider() {
    auto provider = std::make_shared<TestProvider>();
    KMUser::registerAuthenticationDelegate(provider, kTestAuthType);
    return provider;
  }
};

TEST_F(KMUserFlowsTest, SignUpMakesTheNewUserCurrentWithItsSession) {
  const auto user = newUser("ada");
  user->setEmail("ada@example.com");
  platform::Error error;
  ASSERT_TRUE(user->signUp(&error)) << error.description();
  ASSERT_TRUE(user->objectId());
  ASSERT_TRUE(user->sessionToken());
  // Right after sign-up the user is new yet not dirty, since its fields were all sent.
  EXPECT_TRUE(user->isNew());
  EXPECT_FALSE(user->isDirty());
  EXPECT_EQ(KMUser::currentUser(), user);
  // The backend resolves the new token to this very user.
  EXPECT_EQ(serverObjectIdOf(*user->sessionToken()), *user->objectId());
}

TEST_F(KMUserFlowsTest, SignUpFailuresAreReportedAndLeaveTheChangesToRetry) {
  // The first user takes the name "taken". "mailer" is created straight on the backend so that its
  // email address is taken.
  signUp("taken");
  ASSERT_EQ(request("POST", "/1/users", R"({"username":"mailer","password":"x","email":"used@example.com"})")
                .status,
            201);
  struct Case {
    const char* name;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> email;
    long long code;
    std::string message;  // checked when not empty: the client's own checks
  };
  // Codes 202, 203 and 125 come from the backend. Codes 200 and 201 carry the client's own
  // messages. An empty password counts as missing, like no password at all. With neither username
  // nor password, the username message wins.
  const std::vector<Case> cases{
      {"username taken", "taken", "secret", std::nullopt, 202, ""},
      {"email taken", "fresh1", "secret", "used@example.com", 203, ""},
      {"invalid email", "fresh2", "secret", "not-an-address", 125, ""},
      {"no username nor password", std::nullopt, std::nullopt, std::nullopt, 200,
       "Cannot sign up without a username."},
      {"no password", "fresh3", std::nullopt, std::nullopt, 201, "Cannot sign up without a password."},
      {"empty password", "fresh4", "", std::nullopt, 201, "Cannot sign up without a password."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto user = KMUser::user();
    if (c.username) user->setUsername(c.username);
    if (c.password) user->setPassword(c.password);
    if (c.email) user->setEmail(c.email);
    platform::Error error;
    EXPECT_FALSE(user->signUp(&error));
    EXPECT_EQ(error.code(), c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(error.localizedDescription(), c.message);
    }
    // Every refusal leaves the object without an id, with its changes still pending, and with no
    // current user set.
    EXPECT_FALSE(user->objectId());
    EXPECT_TRUE(user->isDirty());
    EXPECT_EQ(KMUser::currentUser(), nullptr);
  }

  // A refused sign-up keeps its changes pending: mended, the same object signs up.
  auto retried = newUser("taken");
  platform::Error error;
  EXPECT_FALSE(retried->signUp(&error));
  retried->setUsername("untaken");
  EXPECT_TRUE(retried->signUp(&error)) << error.description();
  EXPECT_EQ(serverObjectIdOf(*retried->sessionToken()), *retried->objectId());

  // The same object a second time.
  EXPECT_FALSE(retried->signUp(&error));
  // Signing up an object that already has done so reuses code 202, so only the message tells it
  // apart from a taken username.
  EXPECT_EQ(error.code(), 202);
  EXPECT_EQ(error.localizedDescription(), "Cannot sign up a user that has already signed up.");

  // A second sign-up while the first is under way: the first one's reply is held back so that it still is.
  ASSERT_EQ(admin("POST", "/__admin/fail", R"({"path":"/1/users","method":"POST","delayMs":500})").status,
            200);
  const auto racing = newUser("racer");
  const auto first = racing->signUpInBackground();
  EXPECT_FALSE(racing->signUp(&error));
  EXPECT_EQ(error.code(), 202);
  EXPECT_EQ(error.localizedDescription(), "Cannot sign up a user that is already signing up.");
  EXPECT_TRUE(first->waitForResult(&error).boolValue()) << error.description();
}

TEST_F(KMUserFlowsTest, LogInFailuresLeaveNoCurrentUser) {
  signUp("grace", "right");
  platform::Error wrong;
  EXPECT_EQ(KMUser::logInWithUsername("grace", "wrong", &wrong), nullptr);
  // A wrong password gives 101. So does a 200 reply whose body is null, which also reports
  // "Invalid login credentials." and leaves no user current.
  EXPECT_EQ(wrong.code(), 101);

  failNext("/1/login", 200, "null");
  platform::Error empty;
  EXPECT_EQ(KMUser::logInWithUsername("grace", "right", &empty), nullptr);
  EXPECT_EQ(empty.code(), 101);
  EXPECT_EQ(empty.localizedDescription(), "Invalid login credentials.");
  EXPECT_EQ(KMUser::currentUser(), nullptr);
}

TEST_F(KMUserFlowsTest, LogInAndBecomeReplaceTheCurrentUser) {
  // The fixture's signUp returns the new user's session token, which become() uses below.
  const std::string token = signUp("hopper", "pw");
  platform::Error error;
  const auto loggedIn = KMUser::logInWithUsername("hopper", "pw", &error);
  ASSERT_NE(loggedIn, nullptr) << error.description();
  EXPECT_EQ(loggedIn->username(), "hopper");
  // The password is not kept on the logged-in user.
  EXPECT_EQ(loggedIn->password(), std::nullopt);
  ASSERT_TRUE(loggedIn->sessionToken());
  EXPECT_EQ(KMUser::currentUser(), loggedIn);

  // Becoming with the sign-up token yields a separate object for the same user, and that object
  // replaces the logged-in one as current.
  const auto became = KMUser::become(token, &error);
  ASSERT_NE(became, nullptr) << error.description();
  EXPECT_EQ(became->objectId(), loggedIn->objectId());
  EXPECT_EQ(became->sessionToken(), token);
  EXPECT_EQ(KMUser::currentUser(), became);

  platform::Error refused;
  // A bad token fails with 209 and leaves the current user as it was.
  EXPECT_EQ(KMUser::become(std::string("not-a-token"), &refused), nullptr);
  EXPECT_EQ(refused.code(), 209);
  EXPECT_EQ(KMUser::currentUser(), became);
  // A missing token raises at once rather than yielding a failed task.
  try {
    (void)KMUser::becomeInBackground(std::nullopt);
    ADD_FAILURE() << "no token was accepted";
  } catch (const platform::Exception& exception) {
    EXPECT_EQ(exception.reason(), "Session Token must be provided for login.");
  }
}

TEST_F(KMUserFlowsTest, LogOutEndsOnlyARevocableSessionOnTheBackend) {
  // With revocable sessions on, sign-up yields an "r:" token. Logging out clears the current user
  // and the object's token and sends one POST /1/logout, after which the backend refuses the token
  // with 209.
  KMUser::_setRevocableSessionEnabled(true);
  const auto revocable = signedUp("lovelace");
  const auto token = revocable->sessionToken();
  ASSERT_TRUE(token && token->starts_with("r:"));
  clearLog();
  KMUser::logOut();
  EXPECT_EQ(KMUser::currentUser(), nullptr);
  EXPECT_EQ(revocable->sessionToken(), std::nullopt);
  EXPECT_FALSE(revocable->isCurrentUser());
  EXPECT_EQ(requestsTo("POST", "/1/logout"), 1u);
  EXPECT_EQ(whoAmI(*token), 209);

  KMUser::_setRevocableSessionEnabled(false);
  const auto legacy = signedUp("babbage");
  const auto legacyToken = legacy->sessionToken();
  // The legacy token holds no "r:" at all, so it is not revocable. Logging out then sends no
  // /1/logout request, though the current user is still cleared.
  ASSERT_TRUE(legacyToken && legacyToken->find("r:") == std::string::npos);
  clearLog();
  KMUser::logOut();
  EXPECT_EQ(KMUser::currentUser(), nullptr);
  EXPECT_EQ(requestsTo("POST", "/1/logout"), 0u);
}

TEST_F(KMUserFlowsTest, PasswordResetAsksTheBackend) {
  ASSERT_EQ(request("POST", "/1/users", R"({"username":"forgetful","password":"x","email":"f@example.com"})")
                .status,
            201);
  platform::Error error;
  // A known email succeeds, an unknown one fails with 205, and a missing email raises instead of
  // returning a task.
  EXPECT_TRUE(KMUser::requestPasswordResetForEmail(std::string("f@example.com"), &error))
      << error.description();
  EXPECT_FALSE(KMUser::requestPasswordResetForEmail(std::string("nobody@example.com"), &error));
  EXPECT_EQ(error.code(), 205);
  EXPECT_THROW((void)KMUser::requestPasswordResetForEmailInBackground(std::nullopt), platform::Exception);
}

TEST_F(KMUserFlowsTest, BlockFormsCallBackOnTheMainQueue) {
  signUp("turing", "enigma");
  // Callbacks here run only while the main run loop is pumped, so each step resets this flag and
  // pumps until the block sets it.
  std::atomic<bool> called = false;
  KMUser::Pointer user;
  KMUser::ErrorPtr error;
  KMUser::logInWithUsernameInBackground("turing", "enigma",
                                        [&](const KMUser::Pointer& u, const KMUser::ErrorPtr& e) {
                                          user = u;
                                          error = e;
                                          called = true;
                                        });
  ASSERT_TRUE(platform::MainRunLoop::pumpUntil([&] { return called.load(); }, 10s));
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(error, nullptr);

  called = false;
  Value succeeded;
  Value failure;
  auto refused = KMUser::user();
  // The target form hands over two Values: the boolean result first and the error object second. A
  // user with no username is refused with 200.
  refused->signUpInBackgroundWithTarget({[&](const Value& first, const Value& second) {
    succeeded = first;
    failure = second;
    called = true;
  }});
  ASSERT_TRUE(platform::MainRunLoop::pumpUntil([&] { return called.load(); }, 10s));
  EXPECT_FALSE(succeeded.boolValue());
  ASSERT_NE(failure.object<platform::Error>(), nullptr);
  EXPECT_EQ(failure.object<platform::Error>()->code(), 200);

  called = false;
  // Pre-set to a non-null error so the nullptr check proves the block itself cleared it.
  error = std::make_shared<platform::Error>();
  KMUser::logOutInBackgroundWithBlock([&](const KMUser::ErrorPtr& e) {
    error = e;
    called = true;
  });
  ASSERT_TRUE(platform::MainRunLoop::pumpUntil([&] { return called.load(); }, 10s));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(KMUser::currentUser(), nullptr);
}

TEST_F(KMUserFlowsTest, AnAutomaticUserReachesTheBackendWhenFirstSaved) {
  // With automatic users on, currentUser() makes a lazy user linked to the anonymous type. Asking
  // again returns the same object and sends no request.
  KMUser::enableAutomaticUser();
  const auto lazy = KMUser::currentUser();
  ASSERT_NE(lazy, nullptr);
  EXPECT_TRUE(lazy->isLazy());
  EXPECT_TRUE(KMAnonymousUtils::isLinkedWithUser(lazy));
  clearLog();
  EXPECT_EQ(KMUser::currentUser(), lazy);
  EXPECT_TRUE(requests().empty());

  lazy->setObject(Value(7), "score");
  platform::Error error;
  // The first save creates the lazy user on the backend. It gets an id and a session token, stops
  // being lazy, counts as new, and stays current. The "score" set before the save is stored with
  // it.
  ASSERT_TRUE(KMObjectSync::save(lazy, &error)) << error.description();
  ASSERT_TRUE(lazy->objectId());
  EXPECT_FALSE(lazy->isLazy());
  EXPECT_TRUE(lazy->isNew());
  ASSERT_TRUE(lazy->sessionToken());
  EXPECT_EQ(KMUser::currentUser(), lazy);
  const auto reply = request("GET", "/1/users/me", "", devserver::testing::appHeaders(*lazy->sessionToken()));
  EXPECT_EQ(reply.string("objectId"), *lazy->objectId());
  EXPECT_NE(reply.body.find(R"("score":7)"), std::string::npos) << reply.body;
}

TEST_F(KMUserFlowsTest, AnAnonymousLogInSendsTheAutomaticUsersOwnIdentity) {
  KMUser::enableAutomaticUser();
  const auto lazy = KMUser::currentUser();
  ASSERT_TRUE(lazy && lazy->isLazy());
  // The lazy user's own anonymous identity is what the anonymous log-in sends. The same object
  // comes back, now saved, and the backend holds that identity.
  const Value identity = *lazy->authData().find("anonymous");
  platform::Error error;
  const auto user = KMAnonymousUtils::logInInBackground()->waitForResult(&error).object<KMUser>();
  ASSERT_EQ(user, lazy) << error.description();
  EXPECT_FALSE(user->isLazy());
  ASSERT_TRUE(user->sessionToken());
  EXPECT_EQ(*user->authData().find("anonymous"), identity);
  const Dictionary onServer = serverAuthDataOf(*user->sessionToken());
  const Value* sent = onServer.find("anonymous");
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(*sent, identity);
}

TEST_F(KMUserFlowsTest, AnAnonymousUserKeepsItsIdentityAndItsIdThroughSignUp) {
  platform::Error error;
  const auto anonymous = KMAnonymousUtils::logInInBackground()->waitForResult(&error).object<KMUser>();
  ASSERT_NE(anonymous, nullptr) << error.description();
  ASSERT_TRUE(anonymous->objectId());
  EXPECT_FALSE(anonymous->isLazy());
  const Value identity = *anonymous->authData().find("anonymous");

  // Logging in anonymously again keeps the identity the backend knows.
  const auto again = KMAnonymousUtils::logInInBackground()->waitForResult(&error).object<KMUser>();
  ASSERT_NE(again, nullptr) << error.description();
  EXPECT_EQ(again->objectId(), anonymous->objectId());
  ASSERT_TRUE(KMAnonymousUtils::isLinkedWithUser(KMUser::currentUser()));
  EXPECT_EQ(*KMUser::currentUser()->authData().find("anonymous"), identity);
  EXPECT_NE(serverAuthDataOf(*anonymous->sessionToken()).find("anonymous"), nullptr);

  // Signing up a different object while an anonymous user is current takes over that user: same id
  // and same session token. The new object becomes current, and the anonymous link is dropped
  // locally and on the backend. Afterwards, logging in with the new name and the default password
  // reaches the same id.
  const auto named = newUser("curie");
  ASSERT_TRUE(named->signUp(&error)) << error.description();
  EXPECT_EQ(named->objectId(), anonymous->objectId());
  EXPECT_EQ(KMUser::currentUser(), named);
  EXPECT_FALSE(KMAnonymousUtils::isLinkedWithUser(named));
  EXPECT_EQ(named->sessionToken(), anonymous->sessionToken());
  EXPECT_EQ(serverAuthDataOf(*named->sessionToken()).find("anonymous"), nullptr);
  const auto loggedIn = KMUser::logInWithUsername("curie", "secret", &error);
  ASSERT_NE(loggedIn, nullptr) << error.description();
  EXPECT_EQ(loggedIn->objectId(), anonymous->objectId());
}

TEST_F(KMUserFlowsTest, AFailedUpgradeOfTheAnonymousUserLeavesBothAsTheyWere) {
  signUp("occupied");
  platform::Error error;
  const auto anonymous = KMAnonymousUtils::logInInBackground()->waitForResult(&error).object<KMUser>();
  ASSERT_NE(anonymous, nullptr) << error.description();
  const auto anonymousName = anonymous->username();
  const Value identity = *anonymous->authData().find("anonymous");

  // The sign-up fails because the name is taken, and it leaves both objects as they were. The
  // named object keeps its id unset, its pending "colour" and its username. The anonymous user
  // keeps its name, gains no colour, keeps its identity and stays current.
  const auto named = newUser("occupied");
  named->setObject(Value("blue"), "colour");
  EXPECT_FALSE(named->signUp(&error));
  EXPECT_EQ(error.code(), 202);
  EXPECT_FALSE(named->objectId());
  EXPECT_TRUE(named->isDirtyForKey("colour"));
  EXPECT_EQ(named->username(), "occupied");
  EXPECT_EQ(anonymous->username(), anonymousName);
  EXPECT_EQ(anonymous->objectForKey("colour"), Value());
  ASSERT_TRUE(KMAnonymousUtils::isLinkedWithUser(anonymous));
  EXPECT_EQ(*anonymous->authData().find("anonymous"), identity);
  EXPECT_EQ(KMUser::currentUser(), anonymous);

  // Once renamed, the same object signs up over the anonymous user, taking its id and keeping the
  // pending colour.
  named->setUsername("vacant");
  ASSERT_TRUE(named->signUp(&error)) << error.description();
  EXPECT_EQ(named->objectId(), anonymous->objectId());
  EXPECT_EQ(named->objectForKey("colour"), Value("blue"));
}

TEST_F(KMUserFlowsTest, SigningUpOverAnAutomaticUserGivesItsNewIdToTheNewUser) {
  // Signing up over a lazy user saves it as well: the lazy object ends up with the same new id and
  // is no longer lazy. The named user becomes current with no anonymous link on either side.
  KMUser::enableAutomaticUser();
  const auto lazy = KMUser::currentUser();
  ASSERT_TRUE(lazy && lazy->isLazy());
  const auto named = newUser("noether");
  platform::Error error;
  ASSERT_TRUE(named->signUp(&error)) << error.description();
  ASSERT_TRUE(named->objectId());
  EXPECT_EQ(named->objectId(), lazy->objectId());
  EXPECT_FALSE(lazy->isLazy());
  EXPECT_EQ(KMUser::currentUser(), named);
  EXPECT_FALSE(KMAnonymousUtils::isLinkedWithUser(named));
  ASSERT_TRUE(named->sessionToken());
  EXPECT_EQ(serverObjectIdOf(*named->sessionToken()), *named->objectId());
  EXPECT_EQ(serverAuthDataOf(*named->sessionToken()).find("anonymous"), nullptr);
}

TEST_F(KMUserFlowsTest, LinkAndUnlinkWithAProvider) {
  const auto provider = registerTestProvider();
  const Dictionary account{{"id", "42"}};
  const auto owner = signedUp("owner");
  platform::Error error;
  // Linking passes the account to the provider and stores it under the type on the backend.
  ASSERT_TRUE(owner->linkWithAuthTypeInBackground(kTestAuthType, account)->waitForResult(&error).boolValue())
      << error.description();
  EXPECT_TRUE(owner->isLinkedWithAuthType(kTestAuthType));
  EXPECT_EQ(provider->lastRestored(), account);
  EXPECT_NE(serverAuthDataOf(*owner->sessionToken()).find(kTestAuthType), nullptr);

  // Another user cannot take the account; its own link of the type is as it was.
  const auto other = signedUp("other");
  const Dictionary ownAccount{{"id", "43"}};
  ASSERT_TRUE(
      other->linkWithAuthTypeInBackground(kTestAuthType, ownAccount)->waitForResult(&error).boolValue())
      << error.description();
  // Linking to an account another user holds fails with 208. The user keeps its own "43" link and
  // stays current.
  EXPECT_FALSE(
      other->linkWithAuthTypeInBackground(kTestAuthType, account)->waitForResult(&error).boolValue());
  EXPECT_EQ(error.code(), 208);
  EXPECT_TRUE(other->isLinkedWithAuthType(kTestAuthType));
  EXPECT_EQ(*other->authData().find(kTestAuthType), Value(ownAccount));
  EXPECT_EQ(KMUser::currentUser(), other);

  // Logging in with the account gives its owner.
  const auto back =
      KMUser::logInWithAuthTypeInBackground(kTestAuthType, account)->waitForResult(&error).object<KMUser>();
  ASSERT_NE(back, nullptr) << error.description();
  EXPECT_EQ(back->objectId(), owner->objectId());
  EXPECT_FALSE(back->isNew());
  EXPECT_EQ(KMUser::currentUser(), back);

  // Unlinking removes the entry locally and on the backend and hands the provider nullopt. A
  // second unlink still reports success.
  ASSERT_TRUE(back->unlinkWithAuthTypeInBackground(kTestAuthType)->waitForResult(&error).boolValue())
      << error.description();
  EXPECT_FALSE(back->isLinkedWithAuthType(kTestAuthType));
  EXPECT_EQ(back->authData().find(kTestAuthType), nullptr);
  EXPECT_EQ(provider->lastRestored(), std::nullopt);
  EXPECT_EQ(serverAuthDataOf(*back->sessionToken()).find(kTestAuthType), nullptr);
  // Nothing left to unlink.
  EXPECT_TRUE(back->unlinkWithAuthTypeInBackground(kTestAuthType)->waitForResult(&error).boolValue());
}

TEST_F(KMUserFlowsTest, AFailedLinkOfAnotherUserNeverMakesItCurrent) {
  registerTestProvider();
  const auto stranger = signedUp("stranger");
  const auto current = signedUp("current");
  // A data-less handle for a user other than the current one cannot be linked (206). The failure
  // neither makes it current nor marks it linked, and the current user stays.
  const auto handle = KMObject::objectWithoutDataWithObjectId<KMUser>(stranger->objectId());
  platform::Error error;
  EXPECT_FALSE(handle->linkWithAuthTypeInBackground(kTestAuthType, Dictionary{{"id", "7"}})
                   ->waitForResult(&error)
                   .boolValue());
  EXPECT_EQ(error.code(), 206);
  EXPECT_FALSE(handle->isCurrentUser());
  EXPECT_FALSE(handle->isLinkedWithAuthType(kTestAuthType));
  EXPECT_EQ(KMUser::currentUser(), current);
}

TEST_F(KMUserFlowsTest, LogInWithAProviderUpgradesAnAnonymousUser) {
  registerTestProvider();
  KMUser::enableAutomaticUser();
  const auto lazy = KMUser::currentUser();
  ASSERT_TRUE(lazy && lazy->isLazy());
  platform::Error error;
  // With a lazy user current, logging in with a new account upgrades that same object: it is
  // saved, new, linked to the provider, and no longer anonymous.
  const auto upgraded = KMUser::logInWithAuthTypeInBackground(kTestAuthType, Dictionary{{"id", "new"}})
                            ->waitForResult(&error)
                            .object<KMUser>();
  ASSERT_NE(upgraded, nullptr) << error.description();
  EXPECT_EQ(upgraded, lazy);
  EXPECT_TRUE(upgraded->objectId());
  EXPECT_TRUE(upgraded->isNew());
  EXPECT_FALSE(upgraded->isLazy());
  EXPECT_TRUE(upgraded->isLinkedWithAuthType(kTestAuthType));
  EXPECT_FALSE(KMAnonymousUtils::isLinkedWithUser(upgraded));

  // A new automatic user with the same account's data is replaced by the account's owner.
  KMUser::logOut();
  const auto second = KMUser::currentUser();
  ASSERT_TRUE(second && second->isLazy());
  const auto replaced = KMUser::logInWithAuthTypeInBackground(kTestAuthType, Dictionary{{"id", "new"}})
                            ->waitForResult(&error)
                            .object<KMUser>();
  ASSERT_NE(replaced, nullptr) << error.description();
  EXPECT_NE(replaced, second);
  EXPECT_EQ(replaced->objectId(), upgraded->objectId());
  EXPECT_FALSE(replaced->isNew());
  EXPECT_EQ(KMUser::currentUser(), replaced);

  // A saved anonymous user whose link is refused as another user's account logs in as that user.
  KMUser::logOut();
  // Even from a saved anonymous user, logging in with an account that is already owned switches to
  // the owner.
  const auto anonymous = KMAnonymousUtils::logInInBackground()->waitForResult(&error).object<KMUser>();
  ASSERT_NE(anonymous, nullptr) << error.description();
  const auto owner = KMUser::logInWithAuthTypeInBackground(kTestAuthType, Dictionary{{"id", "new"}})
                         ->waitForResult(&error)
                         .object<KMUser>();
  ASSERT_NE(owner, nullptr) << error.description();
  EXPECT_EQ(owner->objectId(), upgraded->objectId());
  EXPECT_EQ(KMUser::currentUser(), owner);
}

}  // namespace
