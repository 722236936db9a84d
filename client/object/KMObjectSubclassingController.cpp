/*
 * Keeps a registry from backend class name to class descriptor, guarded by its own mutex, plus a
 * record of which class and property pairs have already been looked up. registerSubclass checks
 * the descriptor before taking the lock, then settles any clash with an earlier registration for
 * the same name. subclassForKumoClassName and unregisterSubclass read and erase under that same
 * lock. One default instance is made lazily behind a separate mutex and can be dropped, so that a
 * later call builds a fresh one.
 */
#include "client/object/KMObjectSubclassingController.h"

#include "client/runtime/KMLogger.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

using platform::Exception;

namespace {

platform::Mutex defaultMutex;
std::shared_ptr<KMObjectSubclassingController> defaultInstance GUARDED_BY(defaultMutex);

}  // namespace

std::shared_ptr<KMObjectSubclassingController> KMObjectSubclassingController::defaultController() {
  platform::MutexLock lock(defaultMutex);
  // Made on the first call under defaultMutex, so callers that arrive at the same time share one
  // instance.
  if (!defaultInstance) defaultInstance = std::make_shared<KMObjectSubclassingController>(Passkey{});
  return defaultInstance;
}

void KMObjectSubclassingController::clearDefaultController() {
  // Declared before the lock so it is destroyed after the lock is released: the old controller's
  // destructor runs outside defaultMutex.
  std::shared_ptr<KMObjectSubclassingController> dropped;
  platform::MutexLock lock(defaultMutex);
  dropped = std::move(defaultInstance);
}

void KMObjectSubclassingController::registerSubclass(const KMObjectClassDescriptor& subclass) {
  const auto kumoClassName = subclass.kumoClassName();
  if (!kumoClassName)
    Exception::raise(Exception::kInternalInconsistency,
                     "Can only call +registerSubclass on subclasses conforming to KMSubclassing.");
  // Only a descriptor whose parent has a parent of its own is checked. A parent without a backend
  // name, or one with the same name, passes.
  if (subclass.parent && subclass.parent->parent) {
    const auto parentName = subclass.parent->kumoClassName();
    if (parentName && parentName != kumoClassName)
      Exception::raise(Exception::kInternalInconsistency,
                       platform::format("Subclasses of subclasses may not have separate +kumoClassName "
                                        "definitions. %@ should inherit +kumoClassName from %@.",
                                        subclass.name, subclass.parent->name));
  }
  platform::MutexLock lock(mutex_);
  const auto found = registeredSubclasses_.find(*kumoClassName);
  if (found != registeredSubclasses_.end()) {
    const KMObjectClassDescriptor* registered = found->second;
    // The registered class already derives from the new one, so the more derived registration
    // stays and the call does nothing.
    if (registered->isSubclassOf(subclass)) return;
    // When the new class derives from the registered one, it falls through and replaces it.
    // Unrelated classes raise.
    if (!subclass.isSubclassOf(*registered))
      Exception::raise(
          Exception::kInternalInconsistency,
          platform::format("Tried to register both %@ and %@ as the native KMObject subclass of %@. "
                           "Cannot determine the right class to use because neither inherits "
                           "from the other.",
                           registered->name, subclass.name, *kumoClassName));
  }
  // Only the descriptor's address is kept, so the descriptor must stay alive for as long as it is
  // registered.
  registeredSubclasses_[*kumoClassName] = &subclass;
}

void KMObjectSubclassingController::unregisterSubclass(const KMObjectClassDescriptor& subclass) {
  const auto kumoClassName = subclass.kumoClassName();
  // A class with no backend name could never have been registered, so there is nothing to remove.
  if (!kumoClassName) return;
  platform::MutexLock lock(mutex_);
  const auto found = registeredSubclasses_.find(*kumoClassName);
  // The comparison is by address: a different descriptor registered under the same name, such as a
  // more derived one, is left in place.
  if (found != registeredSubclasses_.end() && found->second == &subclass) registeredSubclasses_.erase(found);
}

const KMObjectClassDescriptor* KMObjectSubclassingController::subclassForKumoClassName(
    const std::string& kumoClassName) const {
  platform::MutexLock lock(mutex_);
  const auto found = registeredSubclasses_.find(kumoClassName);
  return found == registeredSubclasses_.end() ? nullptr : found->second;
}

const KMDynamicPropertyDeclaration* KMObjectSubclassingController::propertyForName(
    const KMObjectClassDescriptor& subclass, const std::string& name) {
  const KMDynamicPropertyDeclaration* declaration = subclass.property(name);
  // An unknown property returns null and is not recorded as looked up.
  if (!declaration) return nullptr;
  bool firstLookup = false;
  {
    platform::MutexLock lock(mutex_);
    // emplace reports true only the first time the pair is inserted. The lock is released before
    // logging, so the logger is never called under mutex_.
    firstLookup = resolvedProperties_.emplace(&subclass, name).second;
  }
  // Only a prefix match on the type encoding is done. The warning does not stop the lookup: the
  // declaration is returned either way.
  if (firstLookup && declaration->typeEncoding.starts_with("@\"KMRelation\"") && !declaration->readOnly)
    KMLogger::sharedLogger()->logMessageWithLevel(
        KMLoggingLevelWarning, KMLoggingTagCommon,
        "KMRelation properties are always readonly, but %@.%@ was declared otherwise.", subclass.name, name);
  return declaration;
}
