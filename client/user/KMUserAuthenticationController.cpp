#include "client/user/KMUserAuthenticationController.h"

#include "client/runtime/KMConstants.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/TLExecutor.h"
#include "client/user/KMCurrentUserController.h"
#include "client/user/KMUser.h"
#include "client/user/KMUserAuthenticationDelegate.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

using platform::Exception;
using platform::Value;

KMUserAuthenticationController::KMUserAuthenticationController(Passkey,
                                                               std::weak_ptr<KMCoreManager> dataSource)
    : dataSource_(std::move(dataSource)),
      dataAccessQueue_(platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) +
                                                       ".user.authenticationManager")) {}

std::shared_ptr<KMUserAuthenticationController> KMUserAuthenticationController::controllerWithDataSource(
    std::weak_ptr<KMCoreManager> dataSource) {
  return std::make_shared<KMUserAuthenticationController>(Passkey{}, std::move(dataSource));
}

// The registry

void KMUserAuthenticationController::registerAuthenticationDelegate(
    const DelegatePointer& delegate, const std::optional<std::string>& authType) {
  if (!delegate) Exception::raise(Exception::kInvalidArgument, "Authentication delegate can't be `nil`.");
  if (!authType) Exception::raise(Exception::kInvalidArgument, "`authType` can't be `nil`.");
  bool registered = false;
  dataAccessQueue_->sync([&] { registered = authenticationDelegates_.emplace(*authType, delegate).second; });
  if (!registered)
    Exception::raise(
        Exception::kInternalInconsistency,
        platform::format("Authentication delegate already registered for authType `%@`.", *authType));
  const auto core = dataSource_.lock();
  if (!core) return;
  const std::string type = *authType;
  (void)core->currentUserController()->getCurrentUserAsyncWithOptions(0)->continueWithSuccessBlock(
      [type](const Task& task) {
        if (const auto user = task->result().object<KMUser>()) user->synchronizeAuthDataWithAuthType(type);
        return Value();
      });
}

void KMUserAuthenticationController::unregisterAuthenticationDelegateForAuthType(
    const std::optional<std::string>& authType) {
  if (!authType) return;
  dataAccessQueue_->sync([&] { authenticationDelegates_.erase(*authType); });
}

KMUserAuthenticationController::DelegatePointer
KMUserAuthenticationController::authenticationDelegateForAuthType(
    const std::optional<std::string>& authType) const {
  if (!authType) return nullptr;
  DelegatePointer delegate;
  dataAccessQueue_->sync([&] {
    if (const auto found = authenticationDelegates_.find(*authType); found != authenticationDelegates_.end())
      delegate = found->second;
  });
  return delegate;
}

// Restoring and deauthenticating

KMUserAuthenticationController::Task KMUserAuthenticationController::restoreAuthenticationAsyncWithAuthData(
    const std::optional<platform::Dictionary>& authData, const std::string& authType) {
  const auto delegate = authenticationDelegateForAuthType(authType);
  if (!delegate) return TLTask<Value>::taskWithResult(true);
  return TLTask<Value>::taskFromExecutor(
      TLExecutor::defaultPriorityBackgroundExecutor(),
      [delegate, authData] { return Value(delegate->restoreAuthenticationWithAuthData(authData)); });
}

KMUserAuthenticationController::Task KMUserAuthenticationController::deauthenticateAsyncWithAuthType(
    const std::string& authType) {
  return restoreAuthenticationAsyncWithAuthData(std::nullopt, authType);
}

// Log-in with an authentication type

KMUserAuthenticationController::Task KMUserAuthenticationController::logInUserAsyncWithAuthType(
    const std::string&, const platform::Dictionary&) {
  return TLTask<Value>::taskWithException(
      Exception(Exception::kInternalInconsistency, "logInUserAsyncWithAuthType is not built yet."));
}
