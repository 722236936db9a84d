#include "client/user/KMCurrentUserController.h"

#include "client/runtime/KMConstants.h"
#include "client/runtime/KMCoreManager.h"
#include "client/user/KMUser.h"
#include "platform/foundation/Exception.h"

using platform::Value;

namespace {

KMCurrentUserController::Task notBuiltYetTask() {
  return TLTask<Value>::taskWithException(platform::Exception(
      platform::Exception::kInternalInconsistency, "The current-user controller is not built yet."));
}

}  // namespace

KMCurrentUserController::KMCurrentUserController(Passkey, KMCurrentObjectStorageType storageType,
                                                 std::weak_ptr<KMCoreManagerDataSource> commonDataSource,
                                                 std::weak_ptr<KMCoreManager> coreDataSource)
    : storageType_(storageType),
      commonDataSource_(std::move(commonDataSource)),
      coreDataSource_(std::move(coreDataSource)),
      dataQueue_(
          platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + ".currentUser.controller",
                                          platform::DispatchQueue::Kind::Concurrent)),
      dataTaskQueue_(KMAsyncTaskQueue::taskQueue()) {}

std::shared_ptr<KMCurrentUserController> KMCurrentUserController::controllerWithStorageType(
    KMCurrentObjectStorageType storageType, std::weak_ptr<KMCoreManagerDataSource> commonDataSource,
    std::weak_ptr<KMCoreManager> coreDataSource) {
  return std::make_shared<KMCurrentUserController>(Passkey{}, storageType, std::move(commonDataSource),
                                                   std::move(coreDataSource));
}

KMCurrentUserController::Current KMCurrentUserController::readCurrent() const {
  Current current;
  dataQueue_->sync([&] { current = Current{currentUser_, currentUserMatchesDisk_}; });
  return current;
}

void KMCurrentUserController::writeCurrent(UserPointer user, bool matchesDisk) {
  dataQueue_->barrierSync([&] {
    currentUser_ = std::move(user);
    currentUserMatchesDisk_ = matchesDisk;
  });
}

KMCurrentUserController::Task KMCurrentUserController::getCurrentObjectAsync() {
  return getCurrentUserAsyncWithOptions(automaticUsersEnabled() ? KMCurrentUserLoadingOptionCreateLazyUser
                                                                : 0);
}

KMCurrentUserController::Task KMCurrentUserController::saveCurrentObjectAsync(const Value&) {
  return notBuiltYetTask();
}

KMCurrentUserController::Task KMCurrentUserController::getCurrentUserAsyncWithOptions(
    KMCurrentUserLoadingOptions) {
  return notBuiltYetTask();
}

KMCurrentUserController::Task KMCurrentUserController::getCurrentUserSessionTokenAsync() {
  return notBuiltYetTask();
}

KMCurrentUserController::Task KMCurrentUserController::logOutCurrentUserAsync() {
  return notBuiltYetTask();
}
