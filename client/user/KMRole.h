#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/object/KMObject.h"

class KMACL;
class KMRelation;

// The built-in object "_Role": a named group of users and other roles, used to grant access. Its name is
// fixed once it is saved.
class KMRole : public KMObject {
 public:
  using Pointer = std::shared_ptr<KMRole>;

  explicit KMRole(Passkey key) : KMObject(key) {}

  static const KMObjectClassDescriptor& descriptor();
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }

  // Raises unless the name is "_Role".
  static void _assertValidInstanceClassName(const std::optional<std::string>& className);
  // The class must be registered (it is, once the client is configured).
  static Pointer roleWithName(const std::string& name);
  static Pointer roleWithName(const std::string& name, const std::shared_ptr<KMACL>& acl);

  std::optional<std::string> name() const { return dynamicValue<std::optional<std::string>>("name"); }
  void setName(const std::optional<std::string>& name) { setDynamicValue("name", name); }
  std::shared_ptr<KMRelation> users() { return relationForKey("users"); }
  std::shared_ptr<KMRelation> roles() { return relationForKey("roles"); }

  // The name is checked: only before the role is saved, a string, and of letters, digits, _, - and spaces.
  void setObject(const platform::Value& object, const std::string& key) override;
  // Raises for a new role without a name; then the object's save.
  Task saveInBackground();
};
