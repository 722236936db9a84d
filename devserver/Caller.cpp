#include "Caller.h"

#include <deque>

#include "ApiError.h"
#include "Json.h"

namespace devserver {

namespace {
constexpr const char* kRoleClass = "_Role";
}

std::set<std::string> rolesOfUser(Storage& storage, const std::string& userId) {
  // A role listed in another role's "roles" gives its members that other role too. Walking upwards with a
  // visited set ends even when roles hold each other in a cycle.
  std::set<std::string> visited;
  std::deque<std::string> pending;
  for (auto& id : storage.relationParents(kRoleClass, "users", userId)) pending.push_back(std::move(id));
  std::set<std::string> names;
  while (!pending.empty()) {
    const std::string roleId = pending.front();
    pending.pop_front();
    if (!visited.insert(roleId).second) continue;
    const auto role = storage.find(kRoleClass, roleId);
    if (!role) continue;
    if (auto name = json::stringMember(role->data, "name")) names.insert(*name);
    for (auto& parent : storage.relationParents(kRoleClass, "roles", roleId))
      pending.push_back(std::move(parent));
  }
  return names;
}

Caller Caller::resolve(Storage& storage, const std::string& sessionToken) {
  Caller caller;
  if (sessionToken.empty()) return caller;
  auto sessions = storage.findByField("_Session", "sessionToken", sessionToken);
  if (sessions.empty()) throw badRequest(code::kInvalidSessionToken, "invalid session token");
  // A session past its expiry is as good as gone; the next write that opens a session removes it.
  const auto* expiresAt = json::member(sessions.front().data, "expiresAt");
  const auto expiry = expiresAt ? json::stringMember(*expiresAt, "iso") : std::nullopt;
  if (expiry && *expiry < json::isoTime(json::nowMillis())) {
    throw badRequest(code::kInvalidSessionToken, "invalid session token");
  }
  const auto* user = json::member(sessions.front().data, "user");
  const auto userId = user ? json::stringMember(*user, "objectId") : std::nullopt;
  if (!userId || !storage.find("_User", *userId)) {
    throw badRequest(code::kInvalidSessionToken, "invalid session token");
  }
  caller.userId_ = *userId;
  caller.roleNames_ = rolesOfUser(storage, *userId);
  caller.session_ = std::move(sessions.front());
  return caller;
}

bool Caller::allowed(const rapidjson::Value& data, const char* access) const {
  const auto* acl = json::member(data, "ACL");
  if (acl == nullptr || !acl->IsObject()) return true;
  const auto grants = [&](const std::string& grantee) {
    const auto* flags = json::member(*acl, grantee);
    const auto* flag = flags ? json::member(*flags, access) : nullptr;
    return flag != nullptr && flag->IsBool() && flag->GetBool();
  };
  if (grants("*")) return true;
  if (!userId_.empty() && grants(userId_)) return true;
  for (const auto& role : roleNames_) {
    if (grants("role:" + role)) return true;
  }
  return false;
}

}  // namespace devserver
