/*
 * Builds the core manager with its three serial access queues and a weak link to its data source.
 * It reaches the current user through a getter that another layer registers in a process-wide
 * atomic slot. Without a registered getter, user access is empty and the session-token task
 * completes with nil.
 */
#include "client/runtime/KMCoreManager.h"

#include <atomic>
#include <string>

#include "client/runtime/KMConstants.h"
#include "client/runtime/KMCurrentUserControlling.h"

namespace {

std::shared_ptr<platform::DispatchQueue> serialQueue(const char* suffix) {
  return platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + suffix);
}

// A function-local static, so the slot exists before any static initializer registers a getter; it
// starts null.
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
  // The acquire load pairs with the release store in setCurrentUserAccessGetter, so a getter
  // registered on another thread is seen.
  const auto getter = currentUserAccessGetter().load(std::memory_order_acquire);
  return getter ? getter(*this) : nullptr;
}

void KMCoreManager::setCurrentUserAccessGetter(CurrentUserAccessGetter getter) {
  currentUserAccessGetter().store(getter, std::memory_order_release);
}

std::shared_ptr<TLTask<platform::Value>> KMCoreManager::currentUserSessionTokenAsync() {
  const auto access = currentUserAccess();
  if (!access) return TLTask<platform::Value>::taskWithResult({});
  // A failure to read the user leaves the command without a session rather than failing it.
  return access->getCurrentUserSessionTokenAsync()->continueWithBlock(
      [](const std::shared_ptr<TLTask<platform::Value>>& task) {
        if (task->isFaulted() || task->isCancelled()) return platform::Value();
        const platform::Value token = task->result();
        // Any result that is not a string, such as a number, becomes nil as well.
        return token.string() ? token : platform::Value();
      });
}
