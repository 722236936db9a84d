// Access control lists on reads, queries and writes, and roles held directly, through other roles and in
// cycles.
#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

// Server-side access checks driven through plain REST calls. Each user is a fresh sign-up,
// identified by its objectId and session token.
class AccessTest : public DevServerTest {
 protected:
  struct User {
    std::string id;
    std::string token;
  };
  // The objectId is read back from `users/me` with the new token, because the sign-up reply is
  // only used for its token here.
  User user(const std::string& name) const {
    const auto token = signUp(name);
    return {request("GET", "/1/users/me", "", appHeaders(token)).string("objectId"), token};
  }
  // Builds a JSON pointer literal by concatenation. Ids and class names are inserted without
  // escaping.
  static std::string pointer(const char* className, const std::string& id) {
    return std::string(R"({"__type":"Pointer","className":")") + className + R"(","objectId":")" + id +
           R"("})";
  }
  // Makes a role, public read, with the given users and child roles; returns its id.
  std::string role(const std::string& name, const std::vector<std::string>& userIds,
                   const std::vector<std::string>& roleIds = {}) const {
    // Roles are created with public read and write, so the later PUTs that change their relations
    // succeed without a token.
    std::string body = R"({"name":")" + name + R"(","ACL":{"*":{"read":true,"write":true}})";
    const auto relation = [](const char* key, const char* className, const std::vector<std::string>& ids) {
      std::string field = std::string(R"(,")") + key + R"(":{"__op":"AddRelation","objects":[)";
      // The separator is added before every pointer except the first. For ids {a, b} this gives
      // pointer(a),pointer(b).
      for (std::size_t i = 0; i < ids.size(); ++i) field += (i ? "," : "") + pointer(className, ids[i]);
      return field + "]}";
    };
    if (!userIds.empty()) body += relation("users", "_User", userIds);
    if (!roleIds.empty()) body += relation("roles", "_Role", roleIds);
    const auto reply = request("POST", "/1/roles", body + "}");
    EXPECT_EQ(reply.status, 201) << reply.body;
    return reply.string("objectId");
  }
  // Counts the notes that a plain class query returns for this token.
  std::size_t visibleCount(const std::string& token) const {
    return request("GET", "/1/classes/Note", "", appHeaders(token)).json["results"].Size();
  }
};

struct AclCase {
  const char* name;
  // Only the first "OWNER" in the string is replaced, which covers every case below since each
  // contains it at most once.
  std::string acl;  // with OWNER and ROLE standing for the owner's id and the role name
  bool strangerReads, strangerWrites, memberReads, memberWrites, anonymousReads;
};

// Each row gives the expected outcome for a stranger, a member of role Teachers, and a request
// with no token. For example, "role read" lets only the member read and no one write, and the "{}"
// ACL shuts everyone out, the owner included.
TEST_F(AccessTest, AclDecidesReadsQueriesAndWrites) {
  const std::vector<AclCase> cases = {
      {"no ACL", "", true, true, true, true, true},
      {"public read", R"({"*":{"read":true},"OWNER":{"read":true,"write":true}})", true, false, true, false,
       true},
      {"owner only", R"({"OWNER":{"read":true,"write":true}})", false, false, false, false, false},
      {"role read", R"({"role:Teachers":{"read":true}})", false, false, true, false, false},
      {"role write", R"({"role:Teachers":{"read":true,"write":true}})", false, false, true, true, false},
      {"empty ACL", "{}", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset also removes the users and the role, so each case signs them up again under the
    // same names.
    ASSERT_EQ(admin("POST", "/__admin/reset").status, 200);  // each case sees only its own note
    const auto owner = user("owner");
    const auto member = user("member");
    const auto stranger = user("stranger");
    role("Teachers", {member.id});
    std::string acl = c.acl;
    if (const auto at = acl.find("OWNER"); at != std::string::npos) acl.replace(at, 5, owner.id);
    // With an empty ACL string the note is created with no ACL field at all, which is the "no ACL"
    // row.
    const auto id = create("Note", acl.empty() ? R"({"t":1})" : R"({"t":1,"ACL":)" + acl + "}", owner.token);
    const auto canRead = [&](const std::string& token) {
      return request("GET", "/1/classes/Note/" + id, "", appHeaders(token)).status == 200;
    };
    const auto canWrite = [&](const std::string& token) {
      return request("PUT", "/1/classes/Note/" + id, R"({"t":2})", appHeaders(token)).status == 200;
    };
    EXPECT_EQ(canRead(stranger.token), c.strangerReads);
    EXPECT_EQ(visibleCount(stranger.token), c.strangerReads ? 1u : 0u);
    EXPECT_EQ(canRead(member.token), c.memberReads);
    EXPECT_EQ(visibleCount(member.token), c.memberReads ? 1u : 0u);
    EXPECT_EQ(canRead(""), c.anonymousReads);
    EXPECT_EQ(canWrite(stranger.token), c.strangerWrites);
    EXPECT_EQ(canWrite(member.token), c.memberWrites);
    // The delete comes last, so the read and write checks above still see the note. It succeeds
    // exactly when the stranger may write.
    const auto refusedDelete = request("DELETE", "/1/classes/Note/" + id, "", appHeaders(stranger.token));
    EXPECT_EQ(refusedDelete.status == 200, c.strangerWrites);
  }
}

// The note itself has no ACL. Only the parent folder is limited to the owner, yet a `$relatedTo`
// query through it returns the note to the owner alone.
TEST_F(AccessTest, RelationsOfAnUnreadableParentShowNoMembers) {
  const auto owner = user("owner");
  const auto stranger = user("stranger");
  const auto note = create("Note", R"({"t":1})");
  const auto parent = create("Folder", R"({"ACL":{")" + owner.id +
                                           R"(":{"read":true}},"notes":{"__op":"AddRelation","objects":[)" +
                                           pointer("Note", note) + "]}}");
  // Queries are sent as POST with `_method` GET in the body, carrying the where clause.
  const std::string query = R"({"_method":"GET","where":{"$relatedTo":{"object":)" +
                            pointer("Folder", parent) + R"(,"key":"notes"}}})";
  EXPECT_EQ(request("POST", "/1/classes/Note", query, appHeaders(owner.token)).json["results"].Size(), 1u);
  EXPECT_EQ(request("POST", "/1/classes/Note", query, appHeaders(stranger.token)).json["results"].Size(), 0u);
}

// Traced from the setup, with alice in Teachers: Staff holds Teachers, so alice holds Staff.
// Admins holds Staff, so alice holds Admins. That makes three notes visible, and the Nobody note
// stays hidden. The Staff–Admins cycle must still end the resolution.
TEST_F(AccessTest, RolesAreHeldThroughRolesAndCyclesEnd) {
  const auto alice = user("alice");
  const auto bob = user("bob");
  // Staff holds Teachers, so Teachers' members hold Staff; Admins and Staff hold each other.
  const auto teachers = role("Teachers", {alice.id});
  const auto staff = role("Staff", {}, {teachers});
  const auto admins = role("Admins", {}, {staff});
  ASSERT_EQ(request("PUT", "/1/roles/" + staff,
                    R"({"roles":{"__op":"AddRelation","objects":[)" + pointer("_Role", admins) + "]}}")
                .status,
            200);
  for (const char* name : {"Teachers", "Staff", "Admins"}) {
    create("Note", std::string(R"({"ACL":{"role:)") + name + R"(":{"read":true}}})");
  }
  create("Note", R"({"ACL":{"role:Nobody":{"read":true}}})");
  EXPECT_EQ(visibleCount(alice.token), 3u);
  EXPECT_EQ(visibleCount(bob.token), 0u);

  // Bob joins only through a role in the cycle.
  ASSERT_EQ(request("PUT", "/1/roles/" + admins,
                    R"({"users":{"__op":"AddRelation","objects":[)" + pointer("_User", bob.id) + "]}}")
                .status,
            200);
  // Bob joins through Admins and so gains Staff, which holds Admins. He does not gain Teachers,
  // which holds no role.
  EXPECT_EQ(visibleCount(bob.token), 2u);  // Admins, and Staff which holds Admins

  ASSERT_EQ(request("PUT", "/1/roles/" + teachers,
                    R"({"users":{"__op":"RemoveRelation","objects":[)" + pointer("_User", alice.id) + "]}}")
                .status,
            200);
  // Once alice leaves Teachers she loses every role that reached her only through it.
  EXPECT_EQ(visibleCount(alice.token), 0u);
}

TEST_F(AccessTest, RoleNamesAreValidUniqueAndFixed) {
  // These names pass, showing that digits, underscores, hyphens and spaces are accepted.
  for (const char* name : {"Teachers", "class_7", "Head - Of Year"}) {
    EXPECT_EQ(request("POST", "/1/roles", std::string(R"({"name":")") + name + R"("})").status, 201) << name;
  }
  // Empty, dotted, non-ASCII, non-string or missing names are refused with 139. A second
  // "Teachers" is refused with 137.
  const std::vector<std::pair<std::string, int>> refused = {
      {R"({"name":""})", 139},
      {R"({"name":"a.b"})", 139},
      {R"({"name":"café"})", 139},
      {R"({"name":5})", 139},
      {R"({})", 139},
      {R"({"name":"Teachers"})", 137},
  };
  for (const auto& [body, code] : refused) {
    EXPECT_EQ(request("POST", "/1/roles", body).errorCode(), code) << body;
  }
  // The where clause is URL-encoded JSON matching name "Teachers".
  const auto found = request("GET", "/1/roles?where=%7B%22name%22%3A%22Teachers%22%7D");
  const std::string path = std::string("/1/roles/") + found.json["results"][0]["objectId"].GetString();
  // Renaming an existing role is refused, but a PUT that repeats the same name together with other
  // fields is accepted.
  EXPECT_EQ(request("PUT", path, R"({"name":"Others"})").errorCode(), 139);
  EXPECT_EQ(request("PUT", path, R"({"name":"Teachers","note":"same name is fine"})").status, 200);
  // Creating through the generic class path is held to the same uniqueness rule as `/1/roles`.
  EXPECT_EQ(request("POST", "/1/classes/_Role", R"({"name":"Teachers"})").errorCode(), 137);
}

}  // namespace
}  // namespace devserver::testing
