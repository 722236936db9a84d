#include "client/runtime/KMCoreManager.h"

#include <string>

#include "client/runtime/KMConstants.h"

namespace {

std::shared_ptr<platform::DispatchQueue> serialQueue(const char* suffix) {
  return platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + suffix);
}

}  // namespace

std::shared_ptr<KMCoreManager> KMCoreManager::managerWithDataSource(
    std::weak_ptr<KMCoreManagerDataSource> dataSource) {
  return std::make_shared<KMCoreManager>(Passkey{}, std::move(dataSource));
}

KMCoreManager::KMCoreManager(Passkey, std::weak_ptr<KMCoreManagerDataSource> dataSource)
    : locationManagerAccessQueue_(serialQueue(".core.locationManager")),
      controllerAccessQueue_(serialQueue(".core.controller.accessQueue")),
      objectLocalIdStoreAccessQueue_(serialQueue(".core.object.localIdStore")),
      dataSource_(std::move(dataSource)) {}
