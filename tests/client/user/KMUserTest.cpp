/*
 * Exercises `KMUser` on a configured client that talks to the suite's devserver. The tests cover
 * how server replies and stored dictionaries are split into state, which keys are guarded, and
 * when a user counts as authenticated for saves and deletes. They also cover which session token
 * requests carry, per-session query caching, lazy users and work that outlives a reset client.
 * Most tests call `clearLog()` after their setup requests, so `requests()` and
 * `sessionTokensSentTo` only see traffic caused by the step under test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "UserClientFixture.h"
#include "client/network/KMObjectSync.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMNoObjectEncoder.h"
#include "client/object/KMObjectState.h"
#include "client/query/KMQuery.h"
#include "client/query/KMQueryState.h"
#include "platform/foundation/Exception.h"

namespace {

using platform::Dictionary;
using platform::Value;
using usertest::UserClientTest;

using KMUserTest = UserClientTest;

// The user is linked locally to a second service, and the reply maps that service to null. Only
// "anonymous" stays linked afterwards, so the null entry removes the link. Both the token and
// authData end up outside serverData.
TEST_F(KMUserTest, ServerRepliesKeepTheTokenAndLinksOutOfTheServerData) {
  auto user = KMUser::user();
  user->_setAuthDataForType("tavolinauth", Dictionary{{"id", "f"}});
  user->_addLinkedServiceName("tavolinauth");

  const Dictionary reply{
      {"objectId", "u1"},
      {"username", "ann"},
      {"sessionToken", "t1"},
      {"authData", Dictionary{{"anonymous", Dictionary{{"id", "a"}}}, {"tavolinauth", Value::null()}}}};
  user->_mergeFromServerWithResult(reply, *KMDecoder::objectDecoder(), true);

  EXPECT_EQ(user->sessionToken(), "t1");
  const Dictionary& serverData = user->_state()->serverData();
  EXPECT_FALSE(serverData.contains("sessionToken"));
  EXPECT_FALSE(serverData.contains("authData"));
  EXPECT_EQ(serverData["username"], Value("ann"));
  EXPECT_EQ(user->linkedServiceNames(), std::set<std::string>{"anonymous"});
  EXPECT_EQ(user->authData(), (Dictionary{{"anonymous", Dictionary{{"id", "a"}}}}));
}

// The REST dictionary carries `className`, `objectId` and `__complete` beside the fields. As with
// a server reply, the merge lifts `sessionToken` and `authData` out of serverData into the user's
// own state.
TEST_F(KMUserTest, TheStoredFormMovesTheTokenIntoTheStateAndLinksItsAuthData) {
  auto user = KMUser::user();
  user->mergeFromRESTDictionary(Dictionary{{"className", "_User"},
                                           {"objectId", "u2"},
                                           {"__complete", true},
                                           {"username", "bob"},
                                           {"sessionToken", "t2"},
                                           {"authData", Dictionary{{"anonymous", Dictionary{{"id", "b"}}}}}},
                                *KMDecoder::objectDecoder());
  EXPECT_EQ(user->sessionToken(), "t2");
  EXPECT_FALSE(user->_state()->serverData().contains("sessionToken"));
  EXPECT_FALSE(user->_state()->serverData().contains("authData"));
  EXPECT_TRUE(user->isLinkedWithAuthType(std::string("anonymous")));
  EXPECT_EQ(user->username(), "bob");
}

// `startSave()` closes the first operation set, which holds the email. The later password and
// email therefore land in a second set. In the stored form that second set keeps the email but not
// the password.
TEST_F(KMUserTest, APasswordStaysOutOfTheStoredOperationSets) {
  auto user = KMObject::objectWithoutDataWithClassName("_User", "u3");
  auto typed = std::dynamic_pointer_cast<KMUser>(user);
  ASSERT_NE(typed, nullptr);
  typed->setEmail("a@b.c");
  (void)typed->startSave();
  typed->setPassword("secret");
  typed->setEmail("d@e.f");

  const Dictionary stored = typed->RESTDictionaryWithObjectEncoder(*KMNoObjectEncoder::objectEncoder());
  const platform::Array& sets = *stored["__operations"].array();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_TRUE(sets[0].dictionary()->contains("email"));
  EXPECT_FALSE(sets[1].dictionary()->contains("password"));
  EXPECT_TRUE(sets[1].dictionary()->contains("email"));
  // Only the stored copy loses it: the pending save still sends the password.
  EXPECT_NE(typed->unsavedChanges()->objectForKey("password"), nullptr);
}

TEST_F(KMUserTest, KeyGuards) {
  struct Case {
    const char* name;
    std::function<void(KMUser&)> change;
    // This is the exact reason string expected from a `platform::Exception` with name
    // `kInvalidArgument`.
    const char* refusal;  // nullptr when the change is allowed
  };
  // Setting sessionToken is refused with the same reason text as removing it. Password may be
  // cleared, and unrelated keys are untouched by the guard.
  const Case cases[] = {
      {"set sessionToken", [](KMUser& u) { u.setObject(Value("x"), "sessionToken"); },
       "Can't remove the 'sessionToken' field of a KMUser."},
      {"remove sessionToken", [](KMUser& u) { u.removeObjectForKey("sessionToken"); },
       "Can't remove the 'sessionToken' field of a KMUser."},
      {"remove username", [](KMUser& u) { u.removeObjectForKey("username"); },
       "Can't remove the 'username' field of a KMUser."},
      {"username to none", [](KMUser& u) { u.setUsername(std::nullopt); },
       "Can't remove the 'username' field of a KMUser."},
      {"password to none", [](KMUser& u) { u.setPassword(std::nullopt); }, nullptr},
      {"other key", [](KMUser& u) { u.setObject(Value(3), "score"); }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto user = KMUser::user();
    user->setUsername("ann");
    user->setPassword("secret");
    // Allowed changes skip the username check below. That check only confirms that a refused
    // change left the username as it was.
    if (!c.refusal) {
      EXPECT_NO_THROW(c.change(*user));
      continue;
    }
    try {
      c.change(*user);
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& exception) {
      EXPECT_EQ(exception.name(), platform::Exception::kInvalidArgument);
      EXPECT_EQ(exception.reason(), c.refusal);
    }
    EXPECT_EQ(user->username(), "ann");
  }
}

// Traced rows: id u1 with no token and current u1 gives true, and the same against u2 gives false.
// No id gives false. A token makes the matching id irrelevant, because `current` is a separate
// object and not the user itself.
TEST_F(KMUserTest, AUserWithoutATokenIsAuthenticatedOnlyAsTheCurrentUsersObjectId) {
  struct Case {
    std::optional<std::string> id;
    std::optional<std::string> token;
    std::string currentId;
    bool authenticated;
  };
  const Case cases[] = {
      {"u1", std::nullopt, "u1", true},
      {"u1", std::nullopt, "u2", false},
      {std::nullopt, std::nullopt, "u1", false},
      {"u1", "t", "u1", false},  // with a token, only being the current user counts
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("no id") + "/" + c.token.value_or("no token") + "/" + c.currentId);
    // `objectWithoutDataWithClassName` with "_User" must hand back a `KMUser`, otherwise the cast
    // yields null.
    auto user = std::dynamic_pointer_cast<KMUser>(KMObject::objectWithoutDataWithClassName("_User", c.id));
    user->_setSessionToken(c.token);
    auto current =
        std::dynamic_pointer_cast<KMUser>(KMObject::objectWithoutDataWithClassName("_User", c.currentId));
    EXPECT_EQ(user->_isAuthenticatedWithCurrentUser(current), c.authenticated);
  }
}

// The current user is ann. Bob was signed up but is not current, and "cat" never reached the
// server. Both saves fail with code 206 and their own reason, keep email dirty, and send no
// request.
TEST_F(KMUserTest, SavingAnotherUserFailsTheSaveWithoutSendingIt) {
  const auto current = signedUpUser("ann");
  makeCurrent(current);
  const auto other = signedUpUser("bob");
  auto unsaved = KMUser::user();
  unsaved->setUsername("cat");
  clearLog();

  struct Case {
    const char* name;
    KMUser::Pointer user;
    const char* reason;
  };
  const Case cases[] = {
      {"another user", other, "User cannot be saved unless they have been authenticated via logIn or signUp"},
      {"never signed up", unsaved,
       "User cannot be saved unless they are already signed up. Call signUp first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.user->setEmail("x@y.z");
    platform::Error error;
    EXPECT_FALSE(KMObjectSync::save(c.user, &error));
    EXPECT_EQ(error.code(), 206);
    EXPECT_EQ(error.userInfo()["error"], Value(c.reason));
    EXPECT_TRUE(c.user->isDirtyForKey("email"));
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(KMUserTest, SavesCarryTheCurrentUsersSessionToken) {
  const auto user = signedUpUser("ann");
  makeCurrent(user);
  clearLog();

  auto note = KMObject::objectWithClassName("Note");
  note->setObject(Value("hello"), "title");
  ASSERT_TRUE(KMObjectSync::save(note));
  user->setEmail("ann@example.com");
  ASSERT_TRUE(KMObjectSync::save(user));

  // The server's log hides the token itself; that it was the user's shows in the server letting a user be
  // changed only through its own session.
  const std::vector<std::string> sent{"(redacted)"};
  EXPECT_EQ(sessionTokensSentTo("POST", "/1/classes/Note"), sent);
  // The prefix includes the objectId, so only the PUT of this exact user is matched.
  EXPECT_EQ(sessionTokensSentTo("PUT", "/1/classes/_User/" + *user->objectId()), sent);
  EXPECT_FALSE(user->isDirty());
  // The saved current user is stored again, with what the save changed.
  const Value file = currentUserFile();
  ASSERT_NE(file.dictionary(), nullptr);
  EXPECT_EQ((*(*file.dictionary())["data"].dictionary())["email"], Value("ann@example.com"));
}

TEST_F(KMUserTest, QueriesRunWithTheCurrentUsersSessionAndCacheTheirResultsPerSession) {
  const auto ann = signedUpUser("ann");
  const auto bob = signedUpUser("bob");
  makeCurrent(ann);
  clearLog();
  auto query = KMQuery::queryWithClassName("Note");
  // `NetworkElseCache` stores the network result, which is what makes `hasCachedResult` true after
  // the find.
  query->setCachePolicy(kKMCachePolicyNetworkElseCache);
  platform::Error error;
  (void)query->findObjects(&error);
  EXPECT_EQ(error.code(), 0) << error.description();
  // Finds go out as POST requests that carry their method in the body.
  EXPECT_EQ(sessionTokensSentTo("POST", "/1/classes/Note"), std::vector<std::string>{"(redacted)"});
  EXPECT_TRUE(query->hasCachedResult());

  // Another user becoming current logs ann out, which drops her token from her object; her session itself
  // goes on, so becoming her again finds the results cached for it.
  const auto annToken = ann->sessionToken();
  makeCurrent(bob);
  EXPECT_FALSE(ann->isCurrentUser());
  EXPECT_FALSE(ann->sessionToken());
  // The cached result is keyed to ann's session, so with bob current the same query sees no cache.
  EXPECT_FALSE(query->hasCachedResult());
  ASSERT_NE(KMUser::become(annToken, &error), nullptr) << error.description();
  EXPECT_TRUE(query->hasCachedResult());
}

TEST_F(KMUserTest, AnotherUserCannotBeDeletedAndADirtyPasswordCannotBeSavedEventually) {
  makeCurrent(signedUpUser("ann"));
  const auto other = signedUpUser("bob");
  clearLog();
  platform::Error error;
  // The delete is refused on the client with code 206, as the empty request log after it shows.
  EXPECT_FALSE(KMObjectSync::deleteObject(other, &error));
  EXPECT_EQ(error.code(), 206);
  EXPECT_EQ(error.userInfo()["error"], Value("User cannot be deleted unless they have been authenticated."));
  EXPECT_TRUE(requests().empty());

  // Bob still counts as another user here. The refusal below, code 119, names the dirty password
  // as the reason.
  other->setPassword("changed");
  const auto eventually = other->_validateSaveEventuallyAsync();
  (void)eventually->waitForResult(&error, false);
  ASSERT_NE(eventually->error(), nullptr);
  EXPECT_EQ(error.code(), 119);
  EXPECT_EQ(error.userInfo()["error"], Value("Unable to saveEventually a KMUser with dirty password."));
}

// `enableAutomaticUser` makes `currentUser()` return a lazy user with no server object. Fetching
// it by any of the three paths gives the user back without touching the network.
TEST_F(KMUserTest, ALazyUsersFetchSendsNothing) {
  KMUser::enableAutomaticUser();
  const auto lazy = KMUser::currentUser();
  ASSERT_NE(lazy, nullptr);
  ASSERT_TRUE(lazy->isLazy());
  clearLog();

  EXPECT_EQ(KMObjectSync::fetch(lazy), lazy);
  bool called = false;
  KMObjectSync::fetchInBackgroundWithBlock(lazy, [&](const Value& result, const KMUser::ErrorPtr& error) {
    called = true;
    EXPECT_EQ(result.object<KMUser>(), lazy);
    EXPECT_EQ(error, nullptr);
  });
  // The callback ran before `fetchInBackgroundWithBlock` returned, so it was invoked synchronously
  // rather than scheduled.
  EXPECT_TRUE(called);  // at once, on the calling thread
  // The flow lambda fails the test if it is ever run. The task still completes with true.
  EXPECT_EQ(wait(lazy->fetchAsync(nullptr,
                                  [](const KMObject::Task&) -> KMObject::Task {
                                    ADD_FAILURE() << "a lazy user's fetch reached the network flow";
                                    return TLTask<Value>::taskWithResult({});
                                  })),
            Value(true));
  EXPECT_TRUE(requests().empty());
}

// Work the client started can outlive it: a provider's registration finishes in the background, and the
// application may reset the client meanwhile.
TEST_F(KMUserTest, WorkStillRunningAfterTheClientIsResetFailsInItsTask) {
  KMUser::enableAutomaticUser();
  const auto lazy = KMUser::currentUser();
  ASSERT_NE(lazy, nullptr);
  // Dropping the root manager leaves the lazy user alive but with no client behind it.
  Kumo::_clearCurrentManager();

  // No provider can be asked, which is not a refusal: the link stays.
  lazy->synchronizeAuthDataWithAuthType("anonymous");
  EXPECT_TRUE(lazy->isLinkedWithAuthType("anonymous"));

  // An unlink saves the user in the background, where the missing client must end the task.
  const auto unlinked = lazy->unlinkWithAuthTypeInBackground("anonymous");
  // The missing client does not surface as a faulted task here. It is raised as a
  // `platform::Exception` from `waitForResult`.
  try {
    (void)unlinked->waitForResult(nullptr, false);
    ADD_FAILURE() << "the unlink went through without a client";
  } catch (const platform::Exception& raised) {
    EXPECT_EQ(raised.reason(), "You have to call setApplicationId:clientKey: on Kumo to configure Kumo.");
  }
  EXPECT_TRUE(requests().empty());
}

}  // namespace
