/*
 * Keeps weak references to modules on a serial queue; every list access runs as a synchronous
 * block there, and each enumeration also compacts the list. Forwarding the initialization notice
 * copies each live module onto the main queue.
 */
#include "client/runtime/KumoModuleCollection.h"

#include <string>

#include "client/runtime/KMConstants.h"

std::shared_ptr<KumoModuleCollection> KumoModuleCollection::create() {
  return std::make_shared<KumoModuleCollection>(Passkey{});
}

KumoModuleCollection::KumoModuleCollection(Passkey)
    : collectionQueue_(
          platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + ".KumoModuleCollection")) {}

void KumoModuleCollection::performCollectionAccessBlock(const std::function<void()>& block) {
  collectionQueue_->sync(block);
}

void KumoModuleCollection::addKumoModule(const std::shared_ptr<KumoModule>& module) {
  // A null module is ignored; the same module may be added more than once.
  if (!module) return;
  performCollectionAccessBlock([&] { modules_.push_back(module); });
}

void KumoModuleCollection::removeKumoModule(const std::shared_ptr<KumoModule>& module) {
  if (!module) return;
  // Marks every entry equal to the module, so duplicates all go in one walk.
  enumerateModulesWithBlock(
      [&](const std::shared_ptr<KumoModule>& each, bool&, bool& remove) { remove = each == module; });
}

bool KumoModuleCollection::containsModule(const std::shared_ptr<KumoModule>& module) {
  bool found = false;
  // Stops at the first match; found stays false on an empty list.
  enumerateModulesWithBlock([&](const std::shared_ptr<KumoModule>& each, bool& stop, bool&) {
    found = each == module;
    stop = found;
  });
  return found;
}

std::size_t KumoModuleCollection::modulesCount() {
  std::size_t count = 0;
  performCollectionAccessBlock([&] { count = modules_.size(); });
  return count;
}

void KumoModuleCollection::enumerateModulesWithBlock(const EnumerationBlock& block) {
  performCollectionAccessBlock([&] {
    // Marks entries to drop, both released ones and ones the block asks to remove; the list is
    // rebuilt after the walk rather than erased during it.
    std::vector<bool> marked(modules_.size(), false);
    for (std::size_t i = 0; i < modules_.size(); ++i) {
      const auto module = modules_[i].lock();
      if (!module) {
        marked[i] = true;
        continue;
      }
      bool stop = false;
      bool remove = false;
      block(module, stop, remove);
      marked[i] = remove;
      // Entries after a stop are neither visited nor checked, and they are kept even if released.
      if (stop) break;
    }
    std::vector<std::weak_ptr<KumoModule>> kept;
    for (std::size_t i = 0; i < modules_.size(); ++i)
      if (!marked[i]) kept.push_back(std::move(modules_[i]));
    modules_ = std::move(kept);
  });
}

void KumoModuleCollection::kumoDidInitializeWithApplicationId(const std::string& applicationId,
                                                              const std::string& clientKey) {
  enumerateModulesWithBlock([&](const std::shared_ptr<KumoModule>& module, bool&, bool&) {
    // The task holds a strong pointer, so the module stays alive until the main queue runs the
    // call, though the list holds it only weakly.
    platform::DispatchQueue::main()->async([module, applicationId, clientKey] {
      module->kumoDidInitializeWithApplicationId(applicationId, clientKey);
    });
  });
}
