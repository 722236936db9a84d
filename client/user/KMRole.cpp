#include "client/user/KMRole.h"

#include "client/object/KMACL.h"
#include "platform/foundation/Exception.h"

using platform::Exception;

const KMObjectClassDescriptor& KMRole::descriptor() {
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
  if (className != "_Role")
    Exception::raise(Exception::kInvalidArgument, "Cannot initialize a KMRole with a custom class name.");
}

KMRole::Pointer KMRole::roleWithName(const std::string& name) {
  return roleWithName(name, nullptr);
}

KMRole::Pointer KMRole::roleWithName(const std::string& name, const std::shared_ptr<KMACL>& acl) {
  auto role = KMObject::object<KMRole>();
  role->setName(name);
  if (acl) role->setACL(acl);
  return role;
}

// The name and the save

void KMRole::setObject(const platform::Value& object, const std::string& key) {
  KMObject::setObject(object, key);
}

KMObject::Task KMRole::saveInBackground() {
  return TLTask<platform::Value>::taskWithException(
      Exception(Exception::kInternalInconsistency, "KMRole saveInBackground is not built yet."));
}
