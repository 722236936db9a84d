// Users and sessions: sign-up, log-in (by password or by linked account), the current user and session,
// log-out, password reset requests, the upgrade to revocable sessions, and the rules of user writes.
#pragma once

#include <rapidjson/document.h>

#include <string>

#include "ApiRequest.h"
#include "Caller.h"
#include "Storage.h"

namespace devserver {

class Accounts {
 public:
  // Where a user's salted password hash is kept; the leading underscore keeps it out of any writable key.
  static constexpr const char* kPasswordField = "_hashed_password";

  explicit Accounts(Storage& storage) : storage_(storage) {}

  ApiReply signUp(const ApiRequest& request);
  ApiReply logIn(const ApiRequest& request);
  ApiReply currentUser(const Caller& caller);
  ApiReply logOut(const Caller& caller);
  ApiReply requestPasswordReset(const rapidjson::Value& params);
  ApiReply upgradeToRevocableSession(const ApiRequest& request, const Caller& caller);
  ApiReply currentSession(const Caller& caller);

  // Applies an update body to a stored user: the password is hashed, linked accounts merge per type, and the
  // user name and e-mail stay valid and unique.
  void applyUserChanges(const rapidjson::Value& body, StoredObject& user, rapidjson::Document& serverValues);
  void removeSessionsOf(const std::string& userId);

 private:
  ApiReply logInWithAuthData(const ApiRequest& request, const rapidjson::Value& authData);
  ApiReply createUser(const ApiRequest& request, const rapidjson::Value& authData, bool requirePassword);
  void checkUserFields(const StoredObject& user);
  void linkAuthData(StoredObject& user, const rapidjson::Value& authData);
  std::optional<StoredObject> userWithAuthData(const std::string& type, const rapidjson::Value& data,
                                               const std::string& exceptId);
  std::string openSession(const std::string& userId, const ApiRequest& request, const std::string& action,
                          const std::string& provider);
  ApiReply userWithToken(const StoredObject& user, const std::string& token, int status);

  Storage& storage_;
};

}  // namespace devserver
