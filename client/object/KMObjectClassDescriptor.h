#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KMObject;
class KMObjectFileCodingLogic;
class KMObjectState;

// A field that a subclass reads and writes through typed accessors; its type encoding is the platform's
// ("@\"NSString\"", "i", "B", "@\"KMRelation\"", ...).
struct KMDynamicPropertyDeclaration {
  std::string name;
  std::string typeEncoding;
  bool readOnly = false;
};

// What the object model knows of a cloud-object class in place of an object runtime: its name, its parent,
// the backend class name it stands for (when it names one itself), how to make an instance, and its
// class-level hooks. Each subclass keeps one as a static and returns it from classDescriptor().
struct KMObjectClassDescriptor {
  using Maker = std::function<std::shared_ptr<KMObject>()>;
  using ClassNameCheck = std::function<void(const std::optional<std::string>& className)>;
  using StateMaker = std::function<std::shared_ptr<KMObjectState>(
      const std::string& className, const std::optional<std::string>& objectId, bool complete)>;
  using CodingLogicMaker = std::function<std::shared_ptr<KMObjectFileCodingLogic>()>;

  std::string name;
  const KMObjectClassDescriptor* parent = nullptr;
  // Set only by a class that defines its backend class name; subclasses inherit it.
  std::optional<std::string> ownKumoClassName = std::nullopt;
  Maker make = {};
  // Empty hooks are the parent's.
  ClassNameCheck assertValidInstanceClassName = {};
  StateMaker newObjectState = {};
  // How an object of the class is filled from its file.
  CodingLogicMaker objectFileCodingLogic = {};
  std::vector<KMDynamicPropertyDeclaration> properties = {};

  // The backend class name of this class or its nearest ancestor that names one.
  std::optional<std::string> kumoClassName() const {
    for (const auto* d = this; d; d = d->parent)
      if (d->ownKumoClassName) return d->ownKumoClassName;
    return std::nullopt;
  }
  // Conformance is inherited, as a protocol is.
  bool conformsToSubclassing() const { return kumoClassName().has_value(); }
  // True for the class itself too.
  bool isSubclassOf(const KMObjectClassDescriptor& other) const {
    for (const auto* d = this; d; d = d->parent)
      if (d == &other) return true;
    return false;
  }
  void checkInstanceClassName(const std::optional<std::string>& className) const {
    for (const auto* d = this; d; d = d->parent)
      if (d->assertValidInstanceClassName) return d->assertValidInstanceClassName(className);
  }
  std::shared_ptr<KMObjectState> makeObjectState(const std::string& className,
                                                 const std::optional<std::string>& objectId,
                                                 bool complete) const {
    for (const auto* d = this; d; d = d->parent)
      if (d->newObjectState) return d->newObjectState(className, objectId, complete);
    return nullptr;
  }
  std::shared_ptr<KMObjectFileCodingLogic> makeObjectFileCodingLogic() const {
    for (const auto* d = this; d; d = d->parent)
      if (d->objectFileCodingLogic) return d->objectFileCodingLogic();
    return nullptr;
  }
  const KMDynamicPropertyDeclaration* property(const std::string& propertyName) const {
    for (const auto* d = this; d; d = d->parent)
      for (const auto& declaration : d->properties)
        if (declaration.name == propertyName) return &declaration;
    return nullptr;
  }
};
