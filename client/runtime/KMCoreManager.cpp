#include "client/runtime/KMCoreManager.h"

#include <atomic>
#include <string>

#include "client/runtime/KMConstants.h"

namespace {

std::shared_ptr<platform::DispatchQueue> serialQueue(const char* suffix) {
  return platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + suffix);
}

std::atomic<KMCoreManager::CurrentUserAccessGetter>& currentUserAccessGetter() {
  static std::atomic<KMCoreManager::CurrentUserAccessGetter> getter{nullptr};
  return getter;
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

std::shared_ptr<KMCurrentUserControlling> KMCoreManager::currentUserAccess() {
  const auto getter = currentUserAccessGetter().load(std::memory_order_acquire);
  return getter ? getter(*this) : nullptr;
}

void KMCoreManager::setCurrentUserAccessGetter(CurrentUserAccessGetter getter) {
  currentUserAccessGetter().store(getter, std::memory_order_release);
}
