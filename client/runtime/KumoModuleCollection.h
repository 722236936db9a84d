#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "client/runtime/KumoModule.h"
#include "platform/dispatch/DispatchQueue.h"

// The modules enabled on the client, held weakly; tells each of them, on the main queue, that the client
// was configured. Every access to the list runs on the collection's serial queue.
class KumoModuleCollection : public KumoModule {
  struct Passkey {};

 public:
  // Takes the module, a stop flag and a remove flag.
  using EnumerationBlock =
      std::function<void(const std::shared_ptr<KumoModule>& module, bool& stop, bool& remove)>;

  static std::shared_ptr<KumoModuleCollection> create();
  explicit KumoModuleCollection(Passkey);

  void addKumoModule(const std::shared_ptr<KumoModule>& module);
  void removeKumoModule(const std::shared_ptr<KumoModule>& module);
  bool containsModule(const std::shared_ptr<KumoModule>& module);
  // Counts released modules too until an enumeration drops them.
  std::size_t modulesCount();

  // Released modules are dropped without a call; the block may stop the walk or remove the module it got.
  void enumerateModulesWithBlock(const EnumerationBlock& block);
  void performCollectionAccessBlock(const std::function<void()>& block);

  void kumoDidInitializeWithApplicationId(const std::string& applicationId,
                                          const std::string& clientKey) override;

 private:
  const std::shared_ptr<platform::DispatchQueue> collectionQueue_;
  // Touched only on collectionQueue_.
  std::vector<std::weak_ptr<KumoModule>> modules_;
};
