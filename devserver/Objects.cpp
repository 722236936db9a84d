/*
 * Serves the object routes on top of Storage: each route checks the class name, looks the object
 * up, applies the caller's ACL through Caller and renders replies with renderObject. Writes take
 * their changes from applyFieldChanges, or from Accounts for users, then store the whole object
 * and reply with the server-set values and the new time. Queries run through runQuery with
 * CallerSource as the object source, so the engine sees only objects the caller may read, in
 * rendered form. Every key it narrows on is appended to filteredKeys_, which grows across all
 * queries.
 */
#include "Objects.h"

#include <regex>

#include "Accounts.h"
#include "ApiError.h"
#include "FieldChanges.h"
#include "Json.h"
#include "Secrets.h"
#include "query/QueryEngine.h"

namespace devserver {

namespace {

// Class names with built-in rules: role names, session writes and user privacy.
constexpr const char* kRoleClass = "_Role";
constexpr const char* kSessionClass = "_Session";
constexpr const char* kUserClass = "_User";

// Fields of a user that only the user itself sees.
bool isPrivateUserField(std::string_view key) {
  return key == "authData" || key == "email";
}

// Reads for the query engine, through the caller's eyes.
class CallerSource : public ObjectSource {
 public:
  // filteredKeys is the Objects member, which outlives each CallerSource built in Objects::query.
  CallerSource(Storage& storage, const Caller& caller, std::vector<std::string>& filteredKeys)
      : storage_(storage), caller_(caller), filteredKeys_(filteredKeys) {}

  void scan(const std::string& className, const ScanFilter& filter, const Visitor& visit) override {
    ScanFilter stored;
    for (const auto& condition : filter) {
      // A field hidden from the caller is missing to it, though present in storage.
      if (condition.op == ScanOp::Missing && className == kUserClass && isPrivateUserField(condition.key))
        continue;
      // Each condition's key except objectId is appended, duplicates included, on every scan.
      if (condition.key != "objectId") filteredKeys_.push_back(condition.key);
      stored.push_back(condition);
    }
    // An unreadable object is passed over by returning true; a readable one is rendered for the
    // caller and the visitor's own answer goes back to storage.
    storage_.scan(className, stored, [&](StoredObject& object) {
      if (!caller_.canRead(object.data)) return true;
      rapidjson::Document rendered = renderObject(object, caller_.userId());
      return visit(rendered);
    });
  }

  std::optional<rapidjson::Document> readableObject(const std::string& className,
                                                    const std::string& objectId) override {
    const auto object = storage_.find(className, objectId);
    // A missing object and an unreadable one both come back empty.
    if (!object || !caller_.canRead(object->data)) return std::nullopt;
    return renderObject(*object, caller_.userId());
  }

  std::vector<std::string> relationMembers(const std::string& parentClass, const std::string& parentId,
                                           const std::string& key) override {
    // Who belongs to a relation is part of its parent, so a parent the caller may not read has no members.
    if (!readableObject(parentClass, parentId)) return {};
    return storage_.relationMembers(parentClass, parentId, key);
  }

 private:
  Storage& storage_;
  const Caller& caller_;
  std::vector<std::string>& filteredKeys_;
};

void checkRoleName(const rapidjson::Value& data) {
  // regex_search with both anchors needs the whole name to match: "Admin Team" passes, "a.b"
  // fails, and a role with no string name fails too.
  static const std::regex kName("^[0-9a-zA-Z_\\- ]+$");
  const auto name = json::stringMember(data, "name");
  if (!name || !std::regex_search(*name, kName)) {
    throw badRequest(code::kInvalidRoleName,
                     "A role's name can only contain alphanumeric characters, _, -, and spaces.");
  }
}

ApiError forbidden(const std::string& message) {
  return badRequest(code::kOperationForbidden, message);
}

}  // namespace

void checkClassName(const std::string& className) {
  // "_User" and "Item2" pass; "2Item" or an empty name throws kInvalidClassName.
  static const std::regex kClassName("^[A-Za-z_][A-Za-z0-9_]*$");
  if (!std::regex_match(className, kClassName)) {
    throw badRequest(code::kInvalidClassName, "invalid class name: " + className);
  }
}

rapidjson::Document renderObject(const StoredObject& object, const std::string& viewerId) {
  auto rendered = json::object();
  json::set(rendered, "objectId", object.objectId);
  for (const auto& member : object.data.GetObject()) {
    const std::string_view key(member.name.GetString(), member.name.GetStringLength());
    if (object.className == kUserClass && key == Accounts::kPasswordField) continue;
    if (object.className == kUserClass && isPrivateUserField(key) && viewerId != object.objectId) continue;
    json::set(rendered, key, member.value);
  }
  // createdAt and updatedAt are set last, so they replace any stored field of the same name;
  // objectId is set first, so a stored objectId field replaces it.
  json::set(rendered, "createdAt", json::isoTime(object.createdMillis));
  json::set(rendered, "updatedAt", json::isoTime(object.updatedMillis));
  return rendered;
}

ApiReply Objects::create(const std::string& className, const rapidjson::Value& body) {
  checkClassName(className);
  if (className == kSessionClass) throw forbidden("sessions are created by signing up or logging in");
  const int64_t now = json::nowMillis();
  // A new object starts with createdMillis and updatedMillis equal.
  StoredObject object{className, secrets::newObjectId(), now, now, json::object()};
  auto serverValues = json::object();
  applyFieldChanges(body, object, storage_, serverValues);
  if (className == kRoleClass) {
    checkRoleName(object.data);
    const auto name = *json::stringMember(object.data, "name");
    // The uniqueness check runs before insert, so a clashing role is never stored.
    if (!storage_.findByField(kRoleClass, "name", name).empty()) {
      throw badRequest(code::kDuplicateValue, "A role with the name " + name + " already exists.");
    }
  }
  storage_.insert(object);
  // The reply carries only objectId and createdAt, with status 201.
  ApiReply reply{201, json::object()};
  json::set(reply.body, "objectId", object.objectId);
  json::set(reply.body, "createdAt", json::isoTime(object.createdMillis));
  return reply;
}

ApiReply Objects::fetch(const std::string& className, const std::string& objectId, const Caller& caller) {
  checkClassName(className);
  const auto object = storage_.find(className, objectId);
  // As in writable(), a refused read is reported as not found.
  if (!object || !caller.canRead(object->data)) throw notFound();
  return {200, renderObject(*object, caller.userId())};
}

StoredObject Objects::writable(const std::string& className, const std::string& objectId,
                               const Caller& caller) {
  checkClassName(className);
  auto object = storage_.find(className, objectId);
  // A write the ACL refuses looks like a missing object, so that ids cannot be probed. A user is changed only
  // through its own session, whatever its ACL grants, so that nobody else can set its password.
  if (!object || !caller.canWrite(object->data)) throw notFound();
  if (className == kUserClass && caller.userId() != objectId) throw notFound();
  return std::move(*object);
}

ApiReply Objects::update(const std::string& className, const std::string& objectId,
                         const rapidjson::Value& body, const Caller& caller) {
  // Checked before the lookup, so any session id, existing or not, gets kOperationForbidden.
  if (className == kSessionClass) throw forbidden("sessions cannot be changed");
  StoredObject object = writable(className, objectId, caller);
  // Read before the changes are applied: a role whose name moves, say from "Admins" to "Staff",
  // throws before storage_.update runs, so nothing is saved.
  const auto oldName = json::stringMember(object.data, "name");
  auto serverValues = json::object();
  if (className == kUserClass) {
    accounts_.applyUserChanges(body, object, serverValues);
  } else {
    applyFieldChanges(body, object, storage_, serverValues);
  }
  if (className == kRoleClass && json::stringMember(object.data, "name") != oldName) {
    throw badRequest(code::kInvalidRoleName, "A role's name can only be set before it has been saved.");
  }
  // max keeps updatedAt from going backwards if the wall clock steps back.
  object.updatedMillis = std::max(json::nowMillis(), object.updatedMillis);
  storage_.update(object);
  ApiReply reply{200, std::move(serverValues)};
  json::set(reply.body, "updatedAt", json::isoTime(object.updatedMillis));
  return reply;
}

ApiReply Objects::remove(const std::string& className, const std::string& objectId, const Caller& caller) {
  // Sessions are not refused here, so a session can be deleted by whoever its ACL lets write it.
  // Deleting a user also drops its sessions, after the user itself is gone.
  const StoredObject object = writable(className, objectId, caller);
  storage_.remove(className, objectId);
  if (className == kUserClass) accounts_.removeSessionsOf(objectId);
  return {200, json::object()};
}

ApiReply Objects::query(const std::string& className, const rapidjson::Value& params, const Caller& caller) {
  checkClassName(className);
  CallerSource source(storage_, caller, filteredKeys_);
  auto result = runQuery(className, params, source);
  // The engine's kObjectNotFound becomes notFound; every other error keeps its code as a bad
  // request.
  if (auto* error = std::get_if<QueryError>(&result)) {
    if (error->code == code::kObjectNotFound) throw notFound(error->message);
    throw badRequest(error->code, error->message);
  }
  return {200, std::move(std::get<rapidjson::Document>(result))};
}

}  // namespace devserver
