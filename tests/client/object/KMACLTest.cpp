/*
 * Tests KMACL. It covers how grants are stored and encoded, the exceptions raised on misuse, how a
 * grant for a not-yet-saved user is kept under "*unresolved" until that user is saved, and what
 * copies and archiving keep. LazyUser is registered for the "_User" class name, so such objects
 * count as lazy while they have no objectId. The fixture's save() mimics the save flow by setting
 * an id and then notifying save listeners, which is the point where an ACL moves a pending grant
 * to the real id.
 */
#include <gtest/gtest.h>

#include "ObjectTestSupport.h"
#include "client/object/KMACL.h"
#include "client/object/KMObject.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/KeyedArchiver.h"

namespace {

using objecttest::nameOf;
using objecttest::reasonOf;

std::string json(const platform::Dictionary& value) {
  return platform::JSON::write(value);
}

// A user the backend does not know yet, as an anonymous current user is.
class LazyUser : public KMObject {
 public:
  explicit LazyUser(Passkey key) : KMObject(key) {}
  // Built once as a function-local static. make creates a new LazyUser, and the class-name check
  // accepts any name.
  static const KMObjectClassDescriptor& descriptor() {
    static const KMObjectClassDescriptor d{.name = "LazyUser",
                                           .parent = &KMObject::descriptor(),
                                           .ownKumoClassName = "_User",
                                           .make = [] { return std::make_shared<LazyUser>(passkey()); },
                                           .assertValidInstanceClassName = [](const auto&) {}};
    return d;
  }
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }
  // Lazy for exactly as long as the object has no objectId.
  bool _isLazy() const override { return !objectId(); }
};

class KMACLTest : public objecttest::ObjectTest {
 protected:
  void SetUp() override {
    ObjectTest::SetUp();
    KMObject::registerSubclass<LazyUser>();
  }
  // The save of a lazy user, as the save flow reports it.
  static void save(const std::shared_ptr<KMObject>& user, const std::string& objectId) {
    user->setObjectId(objectId);
    // Reports a successful save: the user itself as the result and no error.
    user->_notifySaveListeners(platform::Value(user), nullptr);
  }
};

TEST_F(KMACLTest, GrantsAreStoredOnlyWhileTrue) {
  const auto acl = KMACL::ACL();
  EXPECT_FALSE(acl->getPublicReadAccess());
  // An ACL with no grants encodes to an empty dictionary.
  EXPECT_EQ(json(acl->encodeIntoDictionary()), "{}");
  acl->setReadAccessForUserId(true, "u1");
  acl->setWriteAccessForUserId(true, "u1");
  acl->setReadAccessForRoleWithName(true, "teachers");
  acl->setPublicReadAccess(true);
  // Users are keyed by id, roles by "role:" plus the name, and public access by "*", each holding
  // only the flags that are true.
  EXPECT_EQ(json(acl->encodeIntoDictionary()),
            R"({"u1":{"read":true,"write":true},"role:teachers":{"read":true},"*":{"read":true}})");
  acl->setReadAccessForUserId(false, "u1");
  acl->setWriteAccessForUserId(false, "u1");
  // Revoking both flags removes the user's entry entirely rather than leaving it with false
  // values.
  EXPECT_FALSE(acl->encodeIntoDictionary().contains("u1"));

  const auto before = acl->state();
  acl->setPublicReadAccess(true);
  // Granting a flag that is already set leaves the state equal to before.
  EXPECT_EQ(acl->state(), before);

  // Decoding the encoded dictionary must give an ACL that is equal to the original and hashes the
  // same.
  const auto read = KMACL::ACLWithDictionary(acl->encodeIntoDictionary());
  EXPECT_TRUE(read->isEqual(*acl));
  EXPECT_EQ(read->hash(), acl->hash());
  EXPECT_TRUE(read->getReadAccessForRoleWithName("teachers"));
}

TEST_F(KMACLTest, MisuseRaisesWithItsOwnMessage) {
  const auto acl = KMACL::ACL();
  const auto unsaved = KMObject::objectWithClassName("Role");
  unsaved->setObject("teachers", "name");
  const auto plainUser = KMObject::objectWithClassName("Person");
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[&] { acl->setReadAccessForUserId(true, std::nullopt); }, "Can't setReadAccess for nil userId."},
      {[&] { acl->getReadAccessForUserId(std::nullopt); }, "Can't getReadAccessForUserId for nil userId."},
      {[&] { acl->setWriteAccessForUserId(true, std::nullopt); }, "Can't setWriteAccess for nil userId."},
      {[&] { acl->getWriteAccessForUserId(std::nullopt); }, "Can't getWriteAccessForUserId for nil userId."},
      {[&] { acl->setReadAccessForRoleWithName(true, std::nullopt); },
       "Can't set read access for nil role name."},
      {[&] { acl->getReadAccessForRoleWithName(std::nullopt); }, "Can't get read access for nil role name."},
      {[&] { acl->setWriteAccessForRoleWithName(true, std::nullopt); },
       "Can't set write access for nil role name."},
      {[&] { acl->getWriteAccessForRoleWithName(std::nullopt); },
       "Can't get write access for nil role name."},
      {[&] { acl->setReadAccessForRole(true, unsaved); },
       "Roles must be saved to the server before they can be used in an ACL."},
      {[&] { acl->getWriteAccessForRole(unsaved); },
       "Roles must be saved to the server before they can be used in an ACL."},
      {[&] { acl->setReadAccessForUser(true, plainUser); }, "Can't setReadAcccess for unsaved user."},
      {[&] { acl->setWriteAccessForUser(true, plainUser); }, "Can't setWriteAccess for unsaved user."},
      {[&] { acl->getReadAccessForUser(plainUser); }, "Can't getReadAccessForUser who isn't saved."},
      {[&] { acl->getWriteAccessForUser(plainUser); }, "Can't getWriteAccessForUser who isn't saved."},
  };
  for (const Case& c : cases) {
    // Each misuse must raise kInvalidArgument with exactly this text.
    EXPECT_EQ(reasonOf(c.call), c.message);
    EXPECT_EQ(nameOf(c.call), platform::Exception::kInvalidArgument);
  }
  // None of the failed calls may leave a partial grant behind.
  EXPECT_EQ(json(acl->encodeIntoDictionary()), "{}");

  // Once the role has an id it can be used, and the grant is stored under the role's name.
  unsaved->setObjectId("r1");
  acl->setWriteAccessForRole(true, unsaved);
  EXPECT_TRUE(acl->getWriteAccessForRoleWithName("teachers"));
}

TEST_F(KMACLTest, ALazyUsersGrantMovesToItsIdWhenSaved) {
  const auto user = KMObject::objectWithClassName("_User");
  const auto acl = KMACL::ACLWithUser(user);
  // ACLWithUser grants both read and write. Because the user has no id yet, the grant sits under
  // "*unresolved".
  EXPECT_EQ(json(acl->encodeIntoDictionary()), R"({"*unresolved":{"read":true,"write":true}})");
  EXPECT_TRUE(acl->getReadAccessForUser(user));
  EXPECT_TRUE(acl->hasUnresolvedUser());

  // The save notification moves the pending grant to the key "U".
  save(user, "U");
  EXPECT_EQ(json(acl->encodeIntoDictionary()), R"({"U":{"read":true,"write":true}})");
  EXPECT_FALSE(acl->hasUnresolvedUser());
  EXPECT_TRUE(acl->getWriteAccessForUser(user));
}

TEST_F(KMACLTest, ASecondLazyUserDropsTheFirstOnesGrant) {
  const auto first = KMObject::objectWithClassName("_User");
  const auto second = KMObject::objectWithClassName("_User");
  const auto acl = KMACL::ACL();
  acl->setReadAccessForUser(true, first);
  acl->setWriteAccessForUser(true, second);
  // Only one unresolved user is kept: granting to the second replaces the first, and the first's
  // read grant is lost.
  EXPECT_EQ(json(acl->encodeIntoDictionary()), R"({"*unresolved":{"write":true}})");
  save(first, "F");
  // Saving the first user no longer changes the ACL, because the ACL now follows only the second
  // user.
  EXPECT_EQ(json(acl->encodeIntoDictionary()), R"({"*unresolved":{"write":true}})");
  save(second, "S");
  EXPECT_EQ(json(acl->encodeIntoDictionary()), R"({"S":{"write":true}})");
}

TEST_F(KMACLTest, CopiesCarryThePendingGrantButNotTheSharedFlag) {
  const auto user = KMObject::objectWithClassName("_User");
  const auto acl = KMACL::ACL();
  acl->setReadAccessForUser(true, user);
  acl->setShared(true);
  const auto copy = acl->copy();
  const auto unshared = acl->createUnsharedCopy();
  // Neither kind of copy inherits the shared flag.
  EXPECT_FALSE(copy->isShared());
  EXPECT_FALSE(unshared->isShared());
  EXPECT_EQ(copy->unresolvedUser(), user);

  // All three ACLs resolve to "U" after a single save, so each copy tracks the same pending user.
  save(user, "U");
  for (const auto& each : {acl, copy, unshared})
    EXPECT_EQ(json(each->encodeIntoDictionary()), R"({"U":{"read":true}})");
}

TEST_F(KMACLTest, AnArchivedListComesBackWithItsPermissionsButNotShared) {
  const auto acl = KMACL::ACL();
  acl->setWriteAccessForUserId(true, "u1");
  acl->setShared(true);
  // The ACL goes through encodeWithCoder, keyed archiving and ACLWithCoder; the permissions
  // survive but the shared flag does not.
  const auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(acl->encodeWithCoder());
  ASSERT_TRUE(bytes);
  const auto back =
      KMACL::ACLWithCoder(*platform::KeyedArchiver::unarchiveObjectWithData(*bytes).dictionary());
  EXPECT_EQ(json(back->encodeIntoDictionary()), R"({"u1":{"write":true}})");
  EXPECT_FALSE(back->isShared());
}

}  // namespace
