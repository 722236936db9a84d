// Object routes of every class: create, fetch, update, delete and query, with the access rules and the
// write rules of roles and sessions. Users' own rules live in Accounts.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "ApiRequest.h"
#include "Caller.h"
#include "Storage.h"

namespace devserver {

class Accounts;

// The REST form of an object: objectId, fields, createdAt, updatedAt. A user's secrets never leave; its
// linked accounts and e-mail address go only to the user itself (`viewerId`).
rapidjson::Document renderObject(const StoredObject& object, const std::string& viewerId);

class Objects {
 public:
  Objects(Storage& storage, Accounts& accounts) : storage_(storage), accounts_(accounts) {}

  ApiReply create(const std::string& className, const rapidjson::Value& body);
  ApiReply fetch(const std::string& className, const std::string& objectId, const Caller& caller);
  ApiReply update(const std::string& className, const std::string& objectId, const rapidjson::Value& body,
                  const Caller& caller);
  ApiReply remove(const std::string& className, const std::string& objectId, const Caller& caller);
  ApiReply query(const std::string& className, const rapidjson::Value& params, const Caller& caller);
  // Keys that the queries so far narrowed in storage: an index on them would serve the next ones.
  const std::vector<std::string>& filteredKeys() const { return filteredKeys_; }

 private:
  StoredObject writable(const std::string& className, const std::string& objectId, const Caller& caller);

  Storage& storage_;
  Accounts& accounts_;
  std::vector<std::string> filteredKeys_;
};

void checkClassName(const std::string& className);

}  // namespace devserver
