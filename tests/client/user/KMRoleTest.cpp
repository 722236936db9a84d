/*
 * Tests roles on the signed-in client fixture: which names setName accepts, the checks on the
 * name's type and on when it may be set, and that a role named in an ACL lets only its members
 * read an object. reasonOf and nameOf run a call and return the reason or name of what it raised,
 * an empty reason meaning nothing was raised. Saves go through the fixture's server, and reads are
 * made with each user's token through request.
 */
#include <gtest/gtest.h>

#include "SignedInClientFixture.h"
#include "client/network/KMObjectSync.h"
#include "client/object/KMACL.h"
#include "client/object/KMRelation.h"
#include "client/user/KMRole.h"
#include "tests/client/object/ObjectTestSupport.h"

namespace {

using objecttest::nameOf;
using objecttest::reasonOf;
using platform::Exception;
using platform::Value;
using usertest::SignedInClientTest;

// Reason expected for every refused name in the first test.
constexpr const char* kBadName = "A role's name can only contain alphanumeric characters, _, -, and spaces.";

class KMRoleTest : public SignedInClientTest {
 protected:
  static std::shared_ptr<KMACL> publicRead() {
    auto acl = KMACL::ACL();
    acl->setPublicReadAccess(true);
    return acl;
  }
};

TEST_F(KMRoleTest, NamesHoldOnlyASCIILettersDigitsUnderscoresHyphensAndSpaces) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"Teachers2026", true}, {"year_9", true},          {"Year-9 Maths", true}, {"", false},
      {"staff.room", false},  {"Lehrer\xC3\xA4", false}, {"Teachers\n", false},
  };
  for (const auto& c : cases) {
    const auto role = KMObject::object<KMRole>();
    // An accepted name raises nothing, which gives an empty reason.
    EXPECT_EQ(reasonOf([&] { role->setName(c.name); }), c.accepted ? "" : kBadName) << c.name;
    // A refused name leaves the role without one.
    EXPECT_EQ(role->name(), c.accepted ? std::optional<std::string>(c.name) : std::nullopt) << c.name;
  }

  const auto role = KMObject::object<KMRole>();
  // Setting the name key through setObject still checks the value's type.
  EXPECT_EQ(nameOf([&] { role->setObject(Value(7), "name"); }), Exception::kInvalidArgument);
  EXPECT_EQ(reasonOf([&] { role->setObject(Value(7), "name"); }), "A role's name must be an NSString.");
  EXPECT_EQ(reasonOf([] { KMRole::_assertValidInstanceClassName("Role"); }),
            "Cannot initialize a KMRole with a custom class name.");

  const auto acl = publicRead();
  const auto named = KMRole::roleWithName("Staff", acl);
  EXPECT_EQ(named->name(), "Staff");
  EXPECT_TRUE(named->ACL()->getPublicReadAccess());
}

TEST_F(KMRoleTest, ANewRoleNeedsANameAndASavedRoleKeepsIt) {
  const auto nameless = KMObject::object<KMRole>();
  // Saving a new role without a name raises at once, before any request is sent.
  EXPECT_EQ(nameOf([&] { (void)nameless->saveInBackground(); }), Exception::kInternalInconsistency);
  EXPECT_EQ(reasonOf([&] { (void)nameless->saveInBackground(); }), "New roles must specify a name.");
  EXPECT_TRUE(requests().empty());

  // Open to all, so that a client without a user may change its members below.
  auto open = publicRead();
  open->setPublicWriteAccess(true);
  const auto role = KMRole::roleWithName("Teachers", open);
  platform::Error error;
  role->saveInBackground()->waitForResult(&error);
  ASSERT_EQ(error.code(), 0) << error.description();
  ASSERT_TRUE(role->objectId());
  // Once saved the name can no longer change, and the saved name stays.
  EXPECT_EQ(nameOf([&] { role->setName("Staff"); }), Exception::kInternalInconsistency);
  EXPECT_EQ(reasonOf([&] { role->setName("Staff"); }),
            "A role's name can only be set before it has been saved.");
  EXPECT_EQ(role->name(), "Teachers");

  // A role known only by its id may be saved without its name.
  const auto known = KMObject::objectWithoutDataWithObjectId<KMRole>(role->objectId());
  known->users()->addObject(signedUpUser("eve"));
  known->saveInBackground()->waitForResult(&error);
  EXPECT_EQ(error.code(), 0) << error.description();
}

TEST_F(KMRoleTest, ARoleGrantsReadToItsMembersOnly) {
  const auto owner = signedUpUser("amy");
  const auto member = signedUpUser("bob");
  const auto stranger = signedUpUser("cat");
  makeCurrent(owner);

  // Readable by all; amy saves it but only bob is added as a member.
  const auto role = KMRole::roleWithName("Teachers", publicRead());
  role->users()->addObject(member);
  platform::Error error;
  role->saveInBackground()->waitForResult(&error);
  ASSERT_EQ(error.code(), 0) << error.description();

  const auto note = KMObject::objectWithClassName("Note");
  note->setObject(Value("for teachers"), "text");
  auto acl = KMACL::ACL();
  acl->setReadAccessForRole(true, role);
  note->setACL(acl);
  ASSERT_TRUE(KMObjectSync::save(note, &error)) << error.description();

  const std::string path = "/1/classes/Note/" + *note->objectId();
  EXPECT_EQ(request("GET", path, "", devserver::testing::appHeaders(tokenOf(member))).status, 200);
  // Cat is outside the role and gets error 101 for the note.
  EXPECT_EQ(request("GET", path, "", devserver::testing::appHeaders(tokenOf(stranger))).errorCode(), 101);
}

}  // namespace
