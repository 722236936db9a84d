/*
 * Implements the devserver's account routes over `Storage`. Sign-up either creates a `_User` or,
 * when the body carries a linked account, goes through log-in by linked account. That path links
 * the account to the user already holding it, or creates a user without a password. Every
 * successful sign-up or log-in then opens a `_Session` record through `openSession` and returns
 * its token. User writes go through `applyUserChanges`, which hashes the password, merges linked
 * accounts type by type and checks the user name and e-mail last. Session routes read the caller's
 * session record, remove it, or replace it with a revocable one.
 */
#include "Accounts.h"

#include <regex>

#include "ApiError.h"
#include "FieldChanges.h"
#include "Json.h"
#include "Objects.h"
#include "Secrets.h"

namespace devserver {

namespace {

constexpr const char* kUserClass = "_User";
constexpr const char* kSessionClass = "_Session";
// One year in milliseconds: 365 × 24 × 3600 × 1000 = 31,536,000,000.
constexpr int64_t kSessionLifetimeMillis = 365LL * 24 * 3600 * 1000;

ApiError invalidSession() {
  return badRequest(code::kInvalidSessionToken, "invalid session token");
}

// True as soon as one type maps to a non-null value. For example, {"facebook":null} is false, so
// sign-up treats it as a password sign-up.
bool hasLinkedAccount(const rapidjson::Value* authData) {
  if (authData == nullptr || !authData->IsObject()) return false;
  for (const auto& entry : authData->GetObject()) {
    if (!entry.value.IsNull()) return true;
  }
  return false;
}

// Each key must be a valid key name, and each value must be an object or null. Null is the way to
// unlink a type.
void checkAuthDataShape(const rapidjson::Value& authData) {
  if (!authData.IsObject()) throw badRequest(code::kIncorrectType, "authData must be an object");
  for (const auto& entry : authData.GetObject()) {
    const std::string_view type(entry.name.GetString(), entry.name.GetStringLength());
    if (!isValidKeyName(type))
      throw badRequest(code::kIncorrectType, "invalid authData type: " + std::string(type));
    if (!entry.value.IsObject() && !entry.value.IsNull()) {
      throw badRequest(code::kIncorrectType,
                       "authData of " + std::string(type) + " must be an object or null");
    }
  }
}

// The account named by `data` is the same as `stored` when their "id" entries agree, or, without ids, when
// the two are equal.
bool sameAccount(const rapidjson::Value& stored, const rapidjson::Value& data) {
  // If only one side has an id, the accounts differ. For example, {"id":"7","token":"a"} and
  // {"id":"7","token":"b"} are the same account, while {"id":"7"} and {"token":"a"} are not.
  const auto* storedId = json::member(stored, "id");
  const auto* id = json::member(data, "id");
  if (storedId != nullptr || id != nullptr) return storedId != nullptr && id != nullptr && *storedId == *id;
  return stored == data;
}

// Keys that only the server sets on a user.
void refuseServerKeys(const rapidjson::Value& body) {
  // Checked on both create and update bodies, so a client cannot plant a token or mark an e-mail
  // verified.
  for (const char* key : {"sessionToken", "emailVerified"}) {
    if (json::member(body, key)) throw badRequest(code::kInvalidKeyName, std::string(key) + " cannot be set");
  }
}

// Works on a copy, so the caller's body keeps the keys that are handled separately afterwards.
rapidjson::Document withoutKeys(const rapidjson::Value& body, std::initializer_list<const char*> keys) {
  auto copy = json::copy(body);
  for (const char* key : keys) json::remove(copy, key);
  return copy;
}

void setPassword(StoredObject& user, const rapidjson::Value& password) {
  // A missing, non-string or empty password all give code 201.
  if (!password.IsString() || password.GetStringLength() == 0) {
    throw badRequest(code::kPasswordMissing, "password is required");
  }
  json::set(user.data, Accounts::kPasswordField, secrets::hashPassword(password.GetString()));
}

}  // namespace

// The user name must be a non-empty string. Uniqueness skips the user's own record, so saving an
// unchanged user passes. The e-mail may be absent or null; otherwise it must match the pattern and
// be unused by any other user.
void Accounts::checkUserFields(const StoredObject& user) {
  const auto* username = json::member(user.data, "username");
  if (username == nullptr || !username->IsString() || username->GetStringLength() == 0) {
    throw badRequest(code::kUsernameMissing, "bad or missing username");
  }
  for (const auto& other : storage_.findByField(kUserClass, "username", username->GetString())) {
    if (other.objectId != user.objectId) {
      throw badRequest(code::kUsernameTaken, "Account already exists for this username.");
    }
  }
  const auto* email = json::member(user.data, "email");
  if (email == nullptr || email->IsNull()) return;
  // Function-local static, so the pattern is compiled on the first call only.
  static const std::regex kEmail("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$");
  if (!email->IsString() || !std::regex_match(email->GetString(), kEmail)) {
    throw badRequest(code::kInvalidEmail, "invalid email address");
  }
  for (const auto& other : storage_.findByField(kUserClass, "email", email->GetString())) {
    if (other.objectId != user.objectId) {
      throw badRequest(code::kEmailTaken, "Account already exists for this email address.");
    }
  }
}

// Scans only users that have "authData". Returning false from the callback ends the scan at the
// first match. `exceptId` skips one user, so a user re-linking its own account does not count as a
// conflict.
std::optional<StoredObject> Accounts::userWithAuthData(const std::string& type, const rapidjson::Value& data,
                                                       const std::string& exceptId) {
  std::optional<StoredObject> found;
  storage_.scan(kUserClass, {{"authData", ScanOp::Exists, {}}}, [&](StoredObject& user) {
    const auto* authData = json::member(user.data, "authData");
    const auto* stored = authData ? json::member(*authData, type) : nullptr;
    if (stored == nullptr || user.objectId == exceptId || !sameAccount(*stored, data)) return true;
    found = std::move(user);
    return false;
  });
  return found;
}

// Merges linked accounts type by type: null unlinks a type, an account already linked to someone else is 208.
void Accounts::linkAuthData(StoredObject& user, const rapidjson::Value& authData) {
  checkAuthDataShape(authData);
  const auto* current = json::member(user.data, "authData");
  // Starts from the user's current links, or from an empty object when it has none, so types
  // missing from `authData` stay linked.
  auto merged = current && current->IsObject() ? json::copy(*current) : json::object();
  for (const auto& entry : authData.GetObject()) {
    const std::string type(entry.name.GetString(), entry.name.GetStringLength());
    if (entry.value.IsNull()) {
      json::remove(merged, type);
      continue;
    }
    // Passing the user's own id lets the user keep re-saving the same account without error.
    if (userWithAuthData(type, entry.value, user.objectId)) {
      throw badRequest(code::kAccountAlreadyLinked, "this auth is already used");
    }
    json::set(merged, type, entry.value);
  }
  json::set(user.data, "authData", merged);
}

std::string Accounts::openSession(const std::string& userId, const ApiRequest& request,
                                  const std::string& action, const std::string& provider) {
  const int64_t now = json::nowMillis();
  // Opening a session is a write anyway; expired ones go then, so that they never pile up.
  storage_.removeExpiredSessions(json::isoTime(now));
  StoredObject session{kSessionClass, secrets::newObjectId(), now, now, json::object()};
  // The request's flag decides which kind of token the session gets.
  const std::string token =
      request.revocableSession ? secrets::newRevocableToken() : secrets::newLegacyToken();
  json::set(session.data, "sessionToken", token);
  // Builds a Pointer value to the user, with `objectId` filled in on the next line.
  auto user = json::parse(R"({"__type":"Pointer","className":"_User"})");
  json::set(*user, "objectId", userId);
  json::set(session.data, "user", *user);
  auto createdWith = json::object();
  json::set(createdWith, "action", action);
  json::set(createdWith, "authProvider", provider);
  json::set(session.data, "createdWith", createdWith);
  json::set(session.data, "restricted", rapidjson::Value(false));
  auto expiresAt = json::parse(R"({"__type":"Date"})");
  // The session expires one lifetime after now: `now` + 31,536,000,000 ms.
  json::set(*expiresAt, "iso", json::isoTime(now + kSessionLifetimeMillis));
  json::set(session.data, "expiresAt", *expiresAt);
  // The installation id is stored only when the request carried one.
  if (!request.installationId.empty()) json::set(session.data, "installationId", request.installationId);
  // The ACL grants read and write to the session's user alone, and gives no public entry.
  auto acl = json::parse(R"({"read":true,"write":true})");
  auto grants = json::object();
  json::set(grants, userId, *acl);
  json::set(session.data, "ACL", grants);
  storage_.insert(session);
  return token;
}

ApiReply Accounts::userWithToken(const StoredObject& user, const std::string& token, int status) {
  ApiReply reply{status, renderObject(user, user.objectId)};
  json::set(reply.body, "sessionToken", token);
  return reply;
}

// The shape is checked even when every entry is null. Without a non-null link, the user is created
// with an empty `authData` and a required password.
ApiReply Accounts::signUp(const ApiRequest& request) {
  const auto* authData = json::member(request.params, "authData");
  if (authData != nullptr) checkAuthDataShape(*authData);
  if (hasLinkedAccount(authData)) return logInWithAuthData(request, *authData);
  return createUser(request, rapidjson::Value(rapidjson::kObjectType), true);
}

ApiReply Accounts::logInWithAuthData(const ApiRequest& request, const rapidjson::Value& authData) {
  // Types are tried in member order, and null entries are skipped. The first type already linked
  // to some user logs that user in.
  for (const auto& entry : authData.GetObject()) {
    if (entry.value.IsNull()) continue;
    const std::string type(entry.name.GetString(), entry.name.GetStringLength());
    auto user = userWithAuthData(type, entry.value, "");
    if (!user) continue;
    // The whole `authData` is merged into the found user. This throws 208 if another type in it
    // belongs to a different user.
    linkAuthData(*user, authData);
    // `max` keeps `updatedAt` from moving backwards when the stored time is ahead of the clock.
    user->updatedMillis = std::max(json::nowMillis(), user->updatedMillis);
    storage_.update(*user);
    return userWithToken(*user, openSession(user->objectId, request, "login", type), 200);
  }
  // No type matched any user, so a new user is created with these links and no required password.
  return createUser(request, authData, false);
}

ApiReply Accounts::createUser(const ApiRequest& request, const rapidjson::Value& authData,
                              bool requirePassword) {
  const auto& body = request.params;
  refuseServerKeys(body);
  const int64_t now = json::nowMillis();
  StoredObject user{kUserClass, secrets::newObjectId(), now, now, json::object()};
  auto serverValues = json::object();
  applyFieldChanges(withoutKeys(body, {"password", "authData"}), user, storage_, serverValues);
  // Only a linked-account sign-up without a user name gets a 25-character random one; a password
  // sign-up must name itself.
  const bool generatedName = !json::member(user.data, "username") && !requirePassword;
  if (generatedName) json::set(user.data, "username", secrets::randomAlphanumeric(25));
  // Runs before the password and links are applied; these two do not affect the user name or
  // e-mail checks.
  checkUserFields(user);
  const auto* password = json::member(body, "password");
  if (password != nullptr) {
    setPassword(user, *password);
  } else if (requirePassword) {
    throw badRequest(code::kPasswordMissing, "password is required");
  }
  if (authData.IsObject() && authData.MemberCount() > 0) linkAuthData(user, authData);
  // A client-supplied ACL is kept as sent.
  if (!json::member(user.data, "ACL")) {
    // Everyone may read a new user; only the user may change it.
    auto acl = *json::parse(R"({"*":{"read":true}})");
    json::set(acl, user.objectId, *json::parse(R"({"read":true,"write":true})"));
    json::set(user.data, "ACL", acl);
  }
  storage_.insert(user);
  std::string provider = "password";
  // The provider is the name of the first `authData` member, or "password" when there is none.
  if (authData.IsObject() && authData.MemberCount() > 0) provider = authData.MemberBegin()->name.GetString();
  const std::string token = openSession(user.objectId, request, "signup", provider);
  ApiReply reply{201, json::object()};
  json::set(reply.body, "objectId", user.objectId);
  json::set(reply.body, "createdAt", json::isoTime(user.createdMillis));
  // A generated user name is echoed back, because the client did not send one.
  if (generatedName) json::set(reply.body, "username", *json::stringMember(user.data, "username"));
  json::set(reply.body, "sessionToken", token);
  return reply;
}

ApiReply Accounts::logIn(const ApiRequest& request) {
  const auto username = json::stringMember(request.params, "username");
  const auto password = json::stringMember(request.params, "password");
  if (!username || username->empty()) throw badRequest(code::kUsernameMissing, "username is required");
  if (!password || password->empty()) throw badRequest(code::kPasswordMissing, "password is required");
  auto users = storage_.findByField(kUserClass, "username", *username);
  // An unknown user name leaves `stored` empty. Both that case and a wrong password give the same
  // 404. With several matches, the first is used.
  const auto stored = users.empty() ? std::nullopt : json::stringMember(users.front().data, kPasswordField);
  if (!stored || !secrets::verifyPassword(*password, *stored)) throw notFound("Invalid username/password.");
  return userWithToken(users.front(), openSession(users.front().objectId, request, "login", "password"), 200);
}

ApiReply Accounts::currentUser(const Caller& caller) {
  if (!caller.isSignedIn()) throw invalidSession();
  const auto user = storage_.find(kUserClass, caller.userId());
  // The session can outlive its user, and that case answers as an invalid session too.
  if (!user) throw invalidSession();
  // The token is read back from the caller's session record, not from the request.
  return userWithToken(*user, *json::stringMember(caller.session()->data, "sessionToken"), 200);
}

ApiReply Accounts::logOut(const Caller& caller) {
  if (!caller.isSignedIn()) throw invalidSession();
  // Removes only the caller's current session; the user's other sessions remain.
  storage_.remove(kSessionClass, caller.session()->objectId);
  return {200, json::object()};
}

// Only checks that some user has this e-mail; the reply is an empty object.
ApiReply Accounts::requestPasswordReset(const rapidjson::Value& params) {
  const auto email = json::stringMember(params, "email");
  if (!email || email->empty()) throw badRequest(code::kEmailMissing, "you must provide an email");
  if (storage_.findByField(kUserClass, "email", *email).empty()) {
    throw badRequest(code::kEmailNotFound, "no user found with email " + *email);
  }
  return {200, json::object()};
}

ApiReply Accounts::upgradeToRevocableSession(const ApiRequest& request, const Caller& caller) {
  if (!caller.isSignedIn()) throw invalidSession();
  const auto& session = *caller.session();
  // A token starting with "r:" counts as revocable already, and its session is returned unchanged.
  if (json::stringMember(session.data, "sessionToken")->starts_with("r:")) {
    return {200, renderObject(session, caller.userId())};
  }
  // A fresh request carrying only the revocable flag and the installation id, so the new session
  // is revocable whatever the caller sent.
  ApiRequest revocable;
  revocable.revocableSession = true;
  revocable.installationId = request.installationId;
  // The new session is stored before the old one is removed. It is then found by its token to
  // render the full record.
  const std::string token = openSession(caller.userId(), revocable, "upgrade", "password");
  storage_.remove(kSessionClass, session.objectId);
  const auto upgraded = storage_.findByField(kSessionClass, "sessionToken", token);
  return {200, renderObject(upgraded.front(), caller.userId())};
}

ApiReply Accounts::currentSession(const Caller& caller) {
  if (!caller.isSignedIn()) throw invalidSession();
  return {200, renderObject(*caller.session(), caller.userId())};
}

// The order matters: plain fields first, then the hashed password and merged links, and
// `checkUserFields` last so it sees the final user name and e-mail.
void Accounts::applyUserChanges(const rapidjson::Value& body, StoredObject& user,
                                rapidjson::Document& serverValues) {
  refuseServerKeys(body);
  applyFieldChanges(withoutKeys(body, {"password", "authData"}), user, storage_, serverValues);
  if (const auto* password = json::member(body, "password")) setPassword(user, *password);
  if (const auto* authData = json::member(body, "authData")) linkAuthData(user, *authData);
  checkUserFields(user);
}

// Removes every session `sessionsOfUser` lists for this user, one by one.
void Accounts::removeSessionsOf(const std::string& userId) {
  for (const auto& sessionId : storage_.sessionsOfUser(userId)) storage_.remove(kSessionClass, sessionId);
}

}  // namespace devserver
