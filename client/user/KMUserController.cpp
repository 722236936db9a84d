#include "client/user/KMUserController.h"

#include "platform/foundation/Exception.h"

using platform::Value;

namespace {

KMUserController::Task notBuiltYetTask(const char* operation) {
  return TLTask<Value>::taskWithException(platform::Exception(platform::Exception::kInternalInconsistency,
                                                              std::string(operation) + " is not built yet."));
}

}  // namespace

KMUserController::KMUserController(Passkey, std::weak_ptr<KumoManager> commonDataSource,
                                   std::weak_ptr<KMCoreManager> coreDataSource)
    : commonDataSource_(std::move(commonDataSource)), coreDataSource_(std::move(coreDataSource)) {}

std::shared_ptr<KMUserController> KMUserController::controllerWithCommonDataSource(
    std::weak_ptr<KumoManager> commonDataSource, std::weak_ptr<KMCoreManager> coreDataSource) {
  return std::make_shared<KMUserController>(Passkey{}, std::move(commonDataSource),
                                            std::move(coreDataSource));
}

// Log-in by session token, by user name and password, and by authentication type

KMUserController::Task KMUserController::logInCurrentUserAsyncWithSessionToken(const std::string&) {
  return notBuiltYetTask("logInCurrentUserAsyncWithSessionToken");
}

KMUserController::Task KMUserController::logInCurrentUserAsyncWithUsername(const std::string&,
                                                                           const std::string&, bool) {
  return notBuiltYetTask("logInCurrentUserAsyncWithUsername");
}

KMUserController::Task KMUserController::logInCurrentUserAsyncWithAuthType(const std::string&,
                                                                           const platform::Dictionary&,
                                                                           bool) {
  return notBuiltYetTask("logInCurrentUserAsyncWithAuthType");
}

// Password reset and log-out

KMUserController::Task KMUserController::requestPasswordResetAsyncForEmail(const std::string&) {
  return notBuiltYetTask("requestPasswordResetAsyncForEmail");
}

KMUserController::Task KMUserController::logOutUserAsyncWithSessionToken(const std::optional<std::string>&) {
  return notBuiltYetTask("logOutUserAsyncWithSessionToken");
}
