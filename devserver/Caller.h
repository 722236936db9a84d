// Who a request runs for (its session, user and roles held) and what that caller may read and write.
#pragma once

#include <rapidjson/document.h>

#include <optional>
#include <set>
#include <string>

#include "Storage.h"

namespace devserver {

class Caller {
 public:
  Caller() = default;
  // An empty token is the anonymous caller; an unknown one is error 209.
  static Caller resolve(Storage& storage, const std::string& sessionToken);

  bool isSignedIn() const { return !userId_.empty(); }
  const std::string& userId() const { return userId_; }
  const std::optional<StoredObject>& session() const { return session_; }
  const std::set<std::string>& roleNames() const { return roleNames_; }

  // `data` is a stored object's fields; an object without an ACL is open to all.
  bool canRead(const rapidjson::Value& data) const { return allowed(data, "read"); }
  bool canWrite(const rapidjson::Value& data) const { return allowed(data, "write"); }

 private:
  bool allowed(const rapidjson::Value& data, const char* access) const;

  std::optional<StoredObject> session_;
  std::string userId_;
  std::set<std::string> roleNames_;
};

// Names of every role that the user holds, directly or through roles that hold roles.
std::set<std::string> rolesOfUser(Storage& storage, const std::string& userId);

}  // namespace devserver
