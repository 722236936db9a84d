/*
 * Builds the "_Role" class descriptor, makes named roles, and guards a role's name. setObject
 * checks every write of the "name" key before passing it to KMObject. saveInBackground refuses a
 * new role without a name before handing the role to KMObjectSync's save. The name check walks the
 * string one byte at a time, so a name is valid only if every byte is one of the allowed ASCII
 * characters.
 */
#include "client/user/KMRole.h"

#include <algorithm>

#include "client/network/KMObjectSync.h"
#include "client/object/KMACL.h"
#include "platform/foundation/Exception.h"

using platform::Exception;

namespace {

// One or more ASCII letters, digits, underscores, hyphens and spaces, nothing else.
bool isValidRoleName(const std::string& name) {
  // Each byte is read as unsigned char, so the bytes of a UTF-8 letter fall outside every range
  // and fail. "Admin team_2" passes, while "" and "é" fail.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c == '-' || c == ' ';
  });
}

}  // namespace

const KMObjectClassDescriptor& KMRole::descriptor() {
  // Built once, on the first call, as a function-local static. The parent link makes KMObject's
  // descriptor the fallback, and the three properties are the dynamic keys that name(), users()
  // and roles() read.
  static const KMObjectClassDescriptor descriptor{
      .name = "KMRole",
      .parent = &KMObject::descriptor(),
      .ownKumoClassName = "_Role",
      .make = [] { return std::make_shared<KMRole>(passkey()); },
      .assertValidInstanceClassName = &KMRole::_assertValidInstanceClassName,
      .newObjectState = {},
      .objectFileCodingLogic = {},
      .properties = {{"name", "@\"NSString\"", false},
                     {"users", "@\"KMRelation\"", true},
                     {"roles", "@\"KMRelation\"", true}},
  };
  return descriptor;
}

void KMRole::_assertValidInstanceClassName(const std::optional<std::string>& className) {
  // An empty optional also compares unequal to "_Role", so it raises too.
  if (className != "_Role")
    Exception::raise(Exception::kInvalidArgument, "Cannot initialize a KMRole with a custom class name.");
}

KMRole::Pointer KMRole::roleWithName(const std::string& name) {
  return roleWithName(name, nullptr);
}

KMRole::Pointer KMRole::roleWithName(const std::string& name, const std::shared_ptr<KMACL>& acl) {
  // The object comes from KMObject's factory for the registered class. A null acl leaves whatever
  // ACL the new object starts with.
  auto role = KMObject::object<KMRole>();
  role->setName(name);
  if (acl) role->setACL(acl);
  return role;
}

// The name and the save

void KMRole::setObject(const platform::Value& object, const std::string& key) {
  if (key == "name") {
    // The backend grants access by role name, so a saved role keeps the name its grants were made with.
    if (objectId()) {
      Exception::raise(Exception::kInternalInconsistency,
                       "A role's name can only be set before it has been saved.");
    }
    // Any value that is not a string, null included, yields no pointer and raises.
    const std::string* name = object.string();
    if (!name) Exception::raise(Exception::kInvalidArgument, "A role's name must be an NSString.");
    if (!isValidRoleName(*name)) {
      Exception::raise(Exception::kInvalidArgument,
                       "A role's name can only contain alphanumeric characters, _, -, and spaces.");
    }
  }
  // Keys other than "name" pass straight through without any check.
  KMObject::setObject(object, key);
}

KMObject::Task KMRole::saveInBackground() {
  // A saved role passes even without a name, since setObject no longer lets its name change.
  if (!objectId() && !name())
    Exception::raise(Exception::kInternalInconsistency, "New roles must specify a name.");
  return KMObjectSync::saveInBackground(shared_from_this());
}
