/*
 * Tests the default ACL controller on the signed-in client fixture: what setDefaultACLAsync
 * stores, what getDefaultACLAsync returns with and without a current user, and how new objects
 * take their ACL from it. The helpers block on the controller's tasks and unwrap the KMACL result.
 * The last test saves a note and reads it back through the server with each user's token.
 */
#include <gtest/gtest.h>

#include "SignedInClientFixture.h"
#include "client/network/KMObjectSync.h"
#include "client/object/KMACL.h"
#include "client/user/KMDefaultACLController.h"

namespace {

using platform::Value;
using usertest::SignedInClientTest;

class KMDefaultACLControllerTest : public SignedInClientTest {
 protected:
  static std::shared_ptr<KMACL> publicRead() {
    auto acl = KMACL::ACL();
    acl->setPublicReadAccess(true);
    return acl;
  }
  // Returns the list the controller stored, which is a copy rather than acl itself.
  static std::shared_ptr<KMACL> setDefault(const std::shared_ptr<KMACL>& acl, bool withCurrentUser) {
    return KMDefaultACLController::defaultController()
        ->setDefaultACLAsync(acl, withCurrentUser)
        ->waitForResult()
        .object<KMACL>();
  }
  static std::shared_ptr<KMACL> getDefault() {
    return KMDefaultACLController::defaultController()->getDefaultACLAsync()->waitForResult().object<KMACL>();
  }
};

TEST_F(KMDefaultACLControllerTest, TheStoredDefaultIsASharedCopyThatObjectsNeverChange) {
  EXPECT_FALSE(getDefault());
  EXPECT_FALSE(KMObject::objectWithClassName("Note")->ACL());

  const auto given = publicRead();
  const auto stored = setDefault(given, false);
  ASSERT_TRUE(stored);
  EXPECT_NE(stored, given);
  EXPECT_TRUE(stored->isShared());
  // Changing the given list afterwards does not reach the stored copy.
  given->setPublicWriteAccess(true);
  EXPECT_EQ(getDefault(), stored);
  EXPECT_FALSE(stored->getPublicWriteAccess());

  // Each new object gets a copy of its own to change.
  const auto note = KMObject::objectWithClassName("Note");
  // A new object's ACL is its own copy of the default, so writes to it leave the default and later
  // objects alone.
  const auto own = note->ACL();
  ASSERT_TRUE(own);
  EXPECT_NE(own, stored);
  EXPECT_TRUE(own->getPublicReadAccess());
  own->setPublicWriteAccess(true);
  EXPECT_FALSE(stored->getPublicWriteAccess());
  EXPECT_FALSE(KMObject::objectWithClassName("Note")->ACL()->getPublicWriteAccess());

  // Through the list's own entry points, as the application sets it.
  KMACL::setDefaultACL(nullptr, true);
  EXPECT_FALSE(KMACL::defaultACL());
}

TEST_F(KMDefaultACLControllerTest, CurrentUserAccessIsAddedToACopyPerCurrentUserObject) {
  const auto stored = setDefault(publicRead(), true);
  // No current user: the stored list itself.
  EXPECT_EQ(getDefault(), stored);

  const auto amy = signedUpUser("amy");
  makeCurrent(amy);
  const auto forAmy = getDefault();
  ASSERT_TRUE(forAmy);
  EXPECT_NE(forAmy, stored);
  // The per-user copy is kept: a second get for the same current user returns the same object.
  EXPECT_EQ(getDefault(), forAmy);
  EXPECT_TRUE(forAmy->isShared());
  EXPECT_TRUE(forAmy->getPublicReadAccess());
  EXPECT_TRUE(forAmy->getReadAccessForUserId(*amy->objectId()));
  EXPECT_TRUE(forAmy->getWriteAccessForUserId(*amy->objectId()));
  EXPECT_FALSE(stored->getReadAccessForUserId(*amy->objectId()));

  const auto bob = signedUpUser("bob");
  makeCurrent(bob);
  const auto forBob = getDefault();
  ASSERT_TRUE(forBob);
  // A new current user gets a new copy granting only that user.
  EXPECT_NE(forBob, forAmy);
  EXPECT_TRUE(forBob->getWriteAccessForUserId(*bob->objectId()));
  EXPECT_FALSE(forBob->getReadAccessForUserId(*amy->objectId()));

  // With access off again, the stored list is handed out as it is.
  const auto plain = setDefault(publicRead(), false);
  EXPECT_EQ(getDefault(), plain);
}

TEST_F(KMDefaultACLControllerTest, ADefaultWithCurrentUserAccessHidesNewObjectsFromOthers) {
  const auto amy = signedUpUser("amy");
  const auto bob = signedUpUser("bob");
  makeCurrent(amy);
  // An empty list plus current-user access gives each new object read and write for amy alone.
  KMACL::setDefaultACL(KMACL::ACL(), true);

  const auto note = KMObject::objectWithClassName("Note");
  note->setObject(Value("mine"), "text");
  platform::Error error;
  ASSERT_TRUE(KMObjectSync::save(note, &error)) << error.description();

  const std::string path = "/1/classes/Note/" + *note->objectId();
  EXPECT_EQ(request("GET", path, "", devserver::testing::appHeaders(tokenOf(amy))).status, 200);
  // Bob and a request without a token both get error 101 for the same path.
  EXPECT_EQ(request("GET", path, "", devserver::testing::appHeaders(tokenOf(bob))).errorCode(), 101);
  EXPECT_EQ(request("GET", path).errorCode(), 101);
}

}  // namespace
