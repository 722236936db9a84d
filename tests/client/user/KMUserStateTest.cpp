/*
 * Builds a `_User` state holding server data, a session token, auth data and the new flag, then
 * checks three things. `copy()` keeps the user-only fields. `copyByMutatingWithBlock` changes only
 * the returned copy and leaves the original's token in place. The encoded dictionary drops the
 * password but keeps the other server fields and the objectId.
 */
#include <gtest/gtest.h>

#include "client/object/KMNoObjectEncoder.h"
#include "client/user/KMUserState.h"

namespace {

TEST(KMUserStateTest, CopiesKeepTheUsersFieldsAndTheStoredFormHasNoPassword) {
  auto state = KMUserState::stateWithKumoClassName("_User", "u1", true);
  state->setServerData(platform::Dictionary{{"username", "ann"}, {"password", "secret"}, {"email", "a@b.c"}});
  state->setSessionToken("r:token");
  state->setAuthData(platform::Dictionary{{"anonymous", platform::Dictionary{{"id", "x"}}}});
  state->setIsNew(true);

  // `copy()` returns the base state type, so the cast has to succeed for the user-only getters
  // below to be reachable.
  const auto copy = std::dynamic_pointer_cast<KMUserState>(state->copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->sessionToken(), "r:token");
  EXPECT_EQ(copy->authData(), state->authData());
  EXPECT_TRUE(copy->isNew());

  const auto changed =
      state->copyByMutatingWithBlock([](KMUserState& s) { s.setSessionToken(std::nullopt); });
  EXPECT_EQ(changed->sessionToken(), std::nullopt);
  EXPECT_EQ(state->sessionToken(), "r:token");

  // The password went in through `setServerData` like any other key, so its absence shows that the
  // encoder filters it out when writing the stored form.
  const auto stored = state->dictionaryRepresentationWithObjectEncoder(*KMNoObjectEncoder::objectEncoder());
  EXPECT_FALSE(stored.contains("password"));
  EXPECT_EQ(stored["username"], platform::Value("ann"));
  EXPECT_EQ(stored["email"], platform::Value("a@b.c"));
  EXPECT_EQ(stored["objectId"], platform::Value("u1"));
}

}  // namespace
