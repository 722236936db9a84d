#pragma once

#include <optional>
#include <string>

#include "client/object/KMObject.h"

// The built-in object "_Pin": a name for a group of objects pinned together in the local datastore.
class KMPin : public KMObject {
 public:
  explicit KMPin(Passkey key) : KMObject(key) {}

  static const KMObjectClassDescriptor& descriptor();
  const KMObjectClassDescriptor& classDescriptor() const override { return descriptor(); }

  // A new pin with the name set; the class must be registered.
  static std::shared_ptr<KMPin> pinWithName(const std::string& name);

  std::optional<std::string> name() const { return dynamicValue<std::optional<std::string>>("_name"); }
  void setName(const std::optional<std::string>& name) { setDynamicValue("_name", name); }
  std::optional<platform::Array> objects() const {
    return dynamicValue<std::optional<platform::Array>>("_objects");
  }
  void setObjects(const std::optional<platform::Array>& objects) { setDynamicValue("_objects", objects); }

  bool needsDefaultACL() const override { return false; }
};
