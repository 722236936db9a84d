// Sign-up, log-in, the current user and session, log-out, password reset, revocable sessions and log-in
// with linked accounts.
#include "DevServerFixture.h"

namespace devserver::testing {
namespace {

// Adds helpers for revocable-session headers and for logging in through a tunnelled GET.
class UsersTest : public DevServerTest {
 protected:
  // Takes the application headers for token and sets X-Kumo-Revocable-Session to 1; the tests
  // below use it where they require a token that begins with r:.
  static Headers revocable(const std::string& token = "") {
    Headers headers = appHeaders(token);
    headers["X-Kumo-Revocable-Session"] = "1";
    return headers;
  }
  // Posts to /1/login with _method GET so the credentials travel in the body; the reply is
  // returned whatever its status, so tests can check refusals as well.
  HttpReply logIn(const std::string& username, const std::string& password,
                  const Headers& headers = appHeaders()) const {
    return request("POST", "/1/login",
                   R"({"_method":"GET","username":")" + username + R"(","password":")" + password + R"("})",
                   headers);
  }
};

struct SignUpCase {
  const char* name;
  const char* body;
  // The expected error code in the reply body, not the HTTP status, which is 400 for every case.
  int code;
};

TEST_F(UsersTest, SignUpRefusesBadOrTakenNames) {
  // Creates the user whose name and email the taken cases reuse.
  ASSERT_EQ(
      request("POST", "/1/users", R"({"username":"taken","password":"p","email":"t@example.com"})").status,
      201);
  // Each case fails on one point only: the username, the password, a duplicate, or the form of the
  // email.
  const std::vector<SignUpCase> cases = {
      {"no username", R"({"password":"p"})", 200},
      {"empty username", R"({"username":"","password":"p"})", 200},
      {"username not a string", R"({"username":5,"password":"p"})", 200},
      {"no password", R"({"username":"new"})", 201},
      {"empty password", R"({"username":"new","password":""})", 201},
      {"username taken", R"({"username":"taken","password":"p"})", 202},
      {"email taken", R"({"username":"new","password":"p","email":"t@example.com"})", 203},
      {"invalid email", R"({"username":"new","password":"p","email":"not-an-address"})", 125},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = request("POST", "/1/users", c.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(reply.errorCode(), c.code) << reply.body;
  }
  // Only the first sign-up may exist afterwards, so none of the refused ones created a user.
  EXPECT_EQ(request("GET", "/1/users").json["results"].Size(), 1u);
}

TEST_F(UsersTest, SignUpLogInAndCurrentUser) {
  // Signs up with extra profile fields, which later replies must carry back.
  const auto signedUp =
      request("POST", "/1/users", R"({"username":"ann@example.com","password":"pw","email":"ann@example.com",
                                     "firstName":"Ann","isATeacher":true,"myClasses":[]})");
  ASSERT_EQ(signedUp.status, 201) << signedUp.body;
  const std::string id = signedUp.string("objectId");
  const std::string legacy = signedUp.string("sessionToken");
  EXPECT_FALSE(signedUp.json.HasMember("password"));
  // Without the revocable header, the sign-up token must not contain r:.
  EXPECT_EQ(legacy.find("r:"), std::string::npos);

  const auto loggedIn = logIn("ann@example.com", "pw");
  ASSERT_EQ(loggedIn.status, 200) << loggedIn.body;
  EXPECT_EQ(loggedIn.string("objectId"), id);
  EXPECT_EQ(loggedIn.string("firstName"), "Ann");
  EXPECT_TRUE(loggedIn.json["isATeacher"].GetBool());
  EXPECT_FALSE(loggedIn.json.HasMember("password"));
  // Logging in gives a fresh session token, different from the sign-up one.
  EXPECT_NE(loggedIn.string("sessionToken"), legacy);

  // A wrong password and an unknown user get the same status and code, so the reply does not
  // reveal which one was wrong.
  for (const auto& [user, password] :
       std::vector<std::pair<std::string, std::string>>{{"ann@example.com", "wrong"}, {"nobody", "pw"}}) {
    const auto refused = logIn(user, password);
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.errorCode(), 101) << refused.body;
  }
  // A missing username is refused with its own code and is not treated as a failed match.
  EXPECT_EQ(request("POST", "/1/login", R"({"_method":"GET","password":"pw"})").errorCode(), 200);
  // Credentials may also come in the query string of a plain GET.
  EXPECT_EQ(request("GET", "/1/login?username=ann%40example.com&password=pw").status, 200);

  // /1/users/me resolves the token to its user and echoes the same token back.
  const auto me = request("GET", "/1/users/me", "", appHeaders(legacy));
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.string("objectId"), id);
  EXPECT_EQ(me.string("sessionToken"), legacy);

  // Others see the user, but never its password or a token.
  const auto seen = request("GET", "/1/users/" + id);
  ASSERT_EQ(seen.status, 200);
  EXPECT_FALSE(seen.json.HasMember("sessionToken"));
  EXPECT_FALSE(seen.json.HasMember("password"));
  // Checks every key, so no member whose name contains password is shown to other callers.
  for (const auto& member : seen.json.GetObject()) {
    EXPECT_EQ(std::string(member.name.GetString()).find("password"), std::string::npos)
        << member.name.GetString();
  }
  // Even a caller with a valid token must not see session tokens in a listing.
  const auto listed = request("GET", "/1/users", "", appHeaders(legacy));
  EXPECT_FALSE(listed.json["results"][0].HasMember("sessionToken")) << listed.body;
}

TEST_F(UsersTest, UnknownTokensAndLogOut) {
  // With the third argument true, the token must begin with r:, as the assertion checks.
  const auto token = signUp("carl", "pw", true);
  ASSERT_EQ(token.rfind("r:", 0), 0u) << token;
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/1/users/me"}, {"GET", "/1/sessions/me"}, {"POST", "/1/logout"}, {"GET", "/1/classes/Any"}};
  // An unknown token is refused with the same code on every route, even on a plain class query
  // that needs no user.
  for (const auto& [method, path] : routes) {
    const auto reply = request(method, path, "", appHeaders("r:unknown"));
    EXPECT_EQ(reply.errorCode(), 209) << path << " " << reply.body;
  }
  // Without any token, /1/users/me answers with that code as well.
  EXPECT_EQ(request("GET", "/1/users/me").errorCode(), 209);

  // Log-out ends this token: the next /1/users/me with it is refused, yet a new log-in still
  // works.
  EXPECT_EQ(request("POST", "/1/logout", "", appHeaders(token)).status, 200);
  EXPECT_EQ(request("GET", "/1/users/me", "", appHeaders(token)).errorCode(), 209);
  EXPECT_EQ(logIn("carl", "pw").status, 200);  // logging out ends the session, not the user
}

TEST_F(UsersTest, SessionsAndTheUpgradeToRevocable) {
  // Signs up without the revocable header, giving the token that is upgraded below.
  const auto legacy = signUp("dora", "pw");
  // Logging in with the revocable header must give a token that begins with r:.
  const auto loggedIn = logIn("dora", "pw", revocable());
  const std::string revocableToken = loggedIn.string("sessionToken");
  ASSERT_EQ(revocableToken.rfind("r:", 0), 0u);

  const auto session = request("GET", "/1/sessions/me", "", appHeaders(revocableToken));
  ASSERT_EQ(session.status, 200) << session.body;
  EXPECT_EQ(session.string("sessionToken"), revocableToken);
  EXPECT_EQ(session.json["user"]["objectId"], loggedIn.json["objectId"]);
  // With a valid token the user sees two sessions, one from the sign-up and one from this log-in;
  // with no token the list is empty.
  EXPECT_EQ(request("GET", "/1/sessions", "", appHeaders(revocableToken)).json["results"].Size(), 2u);
  EXPECT_EQ(request("GET", "/1/sessions").json["results"].Size(), 0u);

  // The upgrade is authenticated by the legacy token alone and must hand back an r: token.
  const auto upgraded = request("POST", "/1/upgradeToRevocableSession", "", appHeaders(legacy));
  ASSERT_EQ(upgraded.status, 200) << upgraded.body;
  const std::string newToken = upgraded.string("sessionToken");
  EXPECT_EQ(newToken.rfind("r:", 0), 0u);
  EXPECT_EQ(request("GET", "/1/users/me", "", appHeaders(newToken)).status, 200);
  // Once upgraded, the legacy token is refused, so the old session is replaced and not kept beside
  // the new one.
  EXPECT_EQ(request("GET", "/1/users/me", "", appHeaders(legacy)).errorCode(), 209);
  // Upgrading with no token at all gets the unknown-token code.
  EXPECT_EQ(request("POST", "/1/upgradeToRevocableSession").errorCode(), 209);
}

TEST_F(UsersTest, PasswordResetRequests) {
  // Creates the user whose email the first reset request names; this reply is not checked.
  request("POST", "/1/users", R"({"username":"eve","password":"pw","email":"eve@example.com"})");
  // A known email gets an empty object, while an unknown email and a missing one each get their
  // own error code.
  EXPECT_EQ(request("POST", "/1/requestPasswordReset", R"({"email":"eve@example.com"})").body, "{}");
  EXPECT_EQ(request("POST", "/1/requestPasswordReset", R"({"email":"nobody@example.com"})").errorCode(), 205);
  EXPECT_EQ(request("POST", "/1/requestPasswordReset", R"({})").errorCode(), 204);
}

TEST_F(UsersTest, LogInWithLinkedAccounts) {
  // authData under the anonymous provider with a fixed id, reused below to log in again and to
  // link.
  const std::string anonymous = R"({"authData":{"anonymous":{"id":"9f0c6a8e-1111-2222-3333-444455556666"}}})";
  // A sign-up with only authData: the server must invent a username and, because of the revocable
  // header, give an r: token.
  const auto created = request("POST", "/1/users", anonymous, revocable());
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_FALSE(created.string("username").empty());
  EXPECT_EQ(created.string("sessionToken").rfind("r:", 0), 0u);

  // Posting the same authData again logs in the existing user: status 200 and the same objectId.
  const auto found = request("POST", "/1/users", anonymous);
  ASSERT_EQ(found.status, 200) << found.body;
  EXPECT_EQ(found.string("objectId"), created.string("objectId"));
  EXPECT_TRUE(found.json["authData"].HasMember("anonymous"));
  // authData is shown to its own user on log-in but hidden from a caller with no token.
  EXPECT_FALSE(request("GET", "/1/users/" + created.string("objectId")).json.HasMember("authData"));

  // Turning the anonymous user into a named one unlinks the anonymous data.
  const std::string token = found.string("sessionToken");
  // Setting the anonymous provider to null unlinks it in the same request that gives the user a
  // username and a password.
  const auto named =
      request("PUT", "/1/users/" + created.string("objectId"),
              R"({"username":"fay","password":"pw","authData":{"anonymous":null}})", appHeaders(token));
  ASSERT_EQ(named.status, 200) << named.body;
  EXPECT_EQ(logIn("fay", "pw").status, 200);
  EXPECT_EQ(request("POST", "/1/users", anonymous).status, 201);  // the old data names nobody now

  // Linking data that another user holds is 208.
  const auto other = signUp("gus");
  const auto gusId = request("GET", "/1/users/me", "", appHeaders(other)).string("objectId");
  const auto linked = request("PUT", "/1/users/" + gusId, anonymous, appHeaders(other));
  EXPECT_EQ(linked.errorCode(), 208) << linked.body;
}

TEST_F(UsersTest, OnlyTheUserChangesItself) {
  const auto token = signUp("hal", "pw");
  const auto other = signUp("ida", "pw");
  const auto id = request("GET", "/1/users/me", "", appHeaders(token)).string("objectId");
  const auto user = request("GET", "/1/users/" + id);
  // A new user is readable by everyone, but its public ACL entry has no write flag.
  const auto& acl = user.json["ACL"];
  EXPECT_TRUE(acl["*"]["read"].GetBool());
  EXPECT_FALSE(acl["*"].HasMember("write"));

  // Neither a caller without a token nor another user may change the profile.
  EXPECT_EQ(request("PUT", "/1/users/" + id, R"({"lastName":"X"})").errorCode(), 101);
  EXPECT_EQ(request("PUT", "/1/users/" + id, R"({"lastName":"X"})", appHeaders(other)).errorCode(), 101);
  // Even the owner cannot take a username that is already in use.
  EXPECT_EQ(request("PUT", "/1/users/" + id, R"({"username":"ida"})", appHeaders(token)).errorCode(), 202);
  EXPECT_EQ(request("PUT", "/1/users/" + id, R"({"myClasses":{"__op":"AddUnique","objects":["c1"]}})",
                    appHeaders(token))
                .status,
            200);
  // A password change takes effect at once: the old password fails and the new one works.
  EXPECT_EQ(request("PUT", "/1/users/" + id, R"({"password":"new"})", appHeaders(token)).status, 200);
  EXPECT_EQ(logIn("hal", "pw").errorCode(), 101);
  EXPECT_EQ(logIn("hal", "new").status, 200);
  // jo gets public write access in its ACL, to show that this alone does not let others change or
  // delete the user.
  const auto open = request("POST", "/1/users",
                            R"({"username":"jo","password":"pw","ACL":{"*":{"read":true,"write":true}}})");
  ASSERT_EQ(open.status, 201) << open.body;
  const auto openId = open.string("objectId");
  // Writes through the generic _User class route are refused to another user as well.
  EXPECT_EQ(
      request("PUT", "/1/classes/_User/" + openId, R"({"password":"taken"})", appHeaders(other)).errorCode(),
      101);
  EXPECT_EQ(request("DELETE", "/1/classes/_User/" + openId, "", appHeaders(other)).errorCode(), 101);
  // jo still logs in with the old password, so the refused PUT changed nothing.
  EXPECT_EQ(logIn("jo", "pw").status, 200);
  EXPECT_EQ(request("DELETE", "/1/users/" + id, "", appHeaders(other)).errorCode(), 101);
  // Deleting itself also ends the user's session, as the next request with its token shows.
  EXPECT_EQ(request("DELETE", "/1/users/" + id, "", appHeaders(token)).status, 200);
  EXPECT_EQ(request("GET", "/1/users/me", "", appHeaders(token)).errorCode(), 209);
}

}  // namespace
}  // namespace devserver::testing
