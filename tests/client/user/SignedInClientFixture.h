// A configured client against the suite's devserver whose users are signed up on the server directly and
// made current through the current-user controller, so these tests depend on no log-in flow of the client.
#pragma once

#include <string>

#include "client/object/KMObject.h"
#include "client/user/KMCurrentUserController.h"
#include "client/user/KMDefaultACLController.h"
#include "client/user/KMUser.h"
#include "tests/client/network/NetworkClientFixture.h"

namespace usertest {

struct Account {
  std::string objectId;
  std::string username;
  std::string sessionToken;
};

class SignedInClientTest : public networktest::NetworkClientTest {
 protected:
  void SetUp() override {
    NetworkClientTest::SetUp();
    KMUser::_setRevocableSessionEnabled(false);
    KMDefaultACLController::clearDefaultController();
  }
  void TearDown() override {
    KMUser::_setRevocableSessionEnabled(false);
    KMDefaultACLController::clearDefaultController();
    NetworkClientTest::TearDown();
  }

  Account signUpAccount(const std::string& username, bool revocable = false) const {
    Account account{"", username, signUp(username, "secret", revocable)};
    const auto me = request("GET", "/1/users/me", "", devserver::testing::appHeaders(account.sessionToken));
    EXPECT_EQ(me.status, 200) << me.body;
    account.objectId = me.string("objectId");
    return account;
  }

  // The account as the client's current user, stored as a log-in would store it.
  KMUser::Pointer makeCurrent(const Account& account) const {
    const auto user = std::dynamic_pointer_cast<KMUser>(
        KMObject::_objectFromDictionary(platform::Dictionary{{"objectId", account.objectId},
                                                             {"username", account.username},
                                                             {"sessionToken", account.sessionToken}},
                                        "_User", true));
    EXPECT_TRUE(user);
    platform::Error error;
    KMUser::currentUserController()->saveCurrentObjectAsync(platform::Value(user))->waitForResult(&error);
    EXPECT_EQ(error.code(), 0) << error.description();
    return user;
  }

  // Method and path of each request the server got since the log was last cleared.
  std::vector<std::string> trail() const {
    std::vector<std::string> lines;
    for (const auto& logged : requests()) lines.push_back(logged.method + " " + logged.path);
    return lines;
  }
};

}  // namespace usertest
