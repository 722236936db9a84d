#pragma once

#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "client/object/KMObjectClassDescriptor.h"
#include "platform/foundation/Mutex.h"

// The registry from backend class name to the object subclass made for it: the more derived of two related
// classes wins, two unrelated classes for one name are refused.
class KMObjectSubclassingController {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  explicit KMObjectSubclassingController(Passkey) {}

  static std::shared_ptr<KMObjectSubclassingController> defaultController();
  // The next use makes a new, empty registry.
  static void clearDefaultController();

  // Raises NSInternalInconsistencyException for a class that names no backend class, a subclass that names
  // another one than its parent, or a sibling of the registered class.
  void registerSubclass(const KMObjectClassDescriptor& subclass);
  // Only when the class is the one registered for its name.
  void unregisterSubclass(const KMObjectClassDescriptor& subclass);
  const KMObjectClassDescriptor* subclassForKumoClassName(const std::string& kumoClassName) const;

  // The declaration of a subclass's dynamic property; a relation property declared writable is reported
  // once per class, when first looked up.
  const KMDynamicPropertyDeclaration* propertyForName(const KMObjectClassDescriptor& subclass,
                                                      const std::string& name);

 private:
  mutable platform::Mutex mutex_;
  std::unordered_map<std::string, const KMObjectClassDescriptor*> registeredSubclasses_ GUARDED_BY(mutex_);
  std::set<std::pair<const KMObjectClassDescriptor*, std::string>> resolvedProperties_ GUARDED_BY(mutex_);
};
