// The users-layer client fixture with the process-wide revocable-session switch and default-ACL controller
// reset around each test.
#pragma once

#include <string>

#include "UserClientFixture.h"
#include "client/user/KMDefaultACLController.h"

namespace usertest {

class SignedInClientTest : public UserClientTest {
 protected:
  void SetUp() override {
    UserClientTest::SetUp();
    KMUser::_setRevocableSessionEnabled(false);
    KMDefaultACLController::clearDefaultController();
  }
  void TearDown() override {
    KMUser::_setRevocableSessionEnabled(false);
    KMDefaultACLController::clearDefaultController();
    UserClientTest::TearDown();
  }

  // The token as the server knows it, for checks made beside the client.
  static std::string tokenOf(const KMUser::Pointer& user) { return user->sessionToken().value_or(""); }
};

}  // namespace usertest
