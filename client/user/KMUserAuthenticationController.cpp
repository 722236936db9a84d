/*
 * Keeps the authentication providers in a map by type, touched only inside dataAccessQueue_'s sync
 * blocks, and routes log-ins by authentication type. Registering a provider also hands it the
 * current user's data of that type once the current user loads. Restoring or deauthenticating asks
 * the provider on the background executor. A log-in goes straight to the user controller's service
 * log-in unless the current user is linked anonymously; then a lazy user is resolved or upgraded
 * and a saved one is linked, with a fallback to a service log-in when the credentials already
 * belong to another account.
 */
#include "client/user/KMUserAuthenticationController.h"

#include "client/runtime/KMConstants.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/TLExecutor.h"
#include "client/user/KMCurrentUserController.h"
#include "client/user/KMUser.h"
#include "client/user/KMUserAuthenticationDelegate.h"
#include "client/user/KMUserController.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

using platform::Exception;
using platform::Value;

namespace {

// A current user linked with this type takes the upgrade or link paths of
// logInUserAsyncWithAuthType instead of a plain service log-in.
constexpr const char* kAnonymousAuthType = "anonymous";

}  // namespace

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
  // emplace leaves the map as it is and reports false when the type already has a provider, so the
  // first registration stays and the raise below happens outside the queue's block.
  dataAccessQueue_->sync([&] { registered = authenticationDelegates_.emplace(*authType, delegate).second; });
  if (!registered)
    Exception::raise(
        Exception::kInternalInconsistency,
        platform::format("Authentication delegate already registered for authType `%@`.", *authType));
  // With the core gone there is no current user to hand over, but the provider stays registered.
  const auto core = dataSource_.lock();
  if (!core) return;
  // The type is copied so the continuation does not refer to the caller's optional after this
  // method returns.
  const std::string type = *authType;
  (void)core->currentUserController()->getCurrentUserAsyncWithOptions(0)->continueWithSuccessBlock(
      [type](const Task& task) {
        // Runs only if getting the current user succeeded, and skips the sync when there is no
        // current user; the task is discarded, so registration never waits for it.
        if (const auto user = task->result().object<KMUser>()) user->synchronizeAuthDataWithAuthType(type);
        return Value();
      });
}

void KMUserAuthenticationController::unregisterAuthenticationDelegateForAuthType(
    const std::optional<std::string>& authType) {
  // An absent type can have no entry, so this is a silent no-op rather than a raise as in
  // registration.
  if (!authType) return;
  dataAccessQueue_->sync([&] { authenticationDelegates_.erase(*authType); });
}

KMUserAuthenticationController::DelegatePointer
KMUserAuthenticationController::authenticationDelegateForAuthType(
    const std::optional<std::string>& authType) const {
  if (!authType) return nullptr;
  DelegatePointer delegate;
  // The shared pointer is copied inside the block, so the caller keeps the provider alive even if
  // it is unregistered right after.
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
  // With no provider there is nothing to refuse, so the answer is YES and the type is not
  // unlinked.
  if (!delegate) return TLTask<Value>::taskWithResult(true);
  return TLTask<Value>::taskFromExecutor(
      TLExecutor::defaultPriorityBackgroundExecutor(),
      [delegate, authData] { return Value(delegate->restoreAuthenticationWithAuthData(authData)); });
}

KMUserAuthenticationController::Task KMUserAuthenticationController::deauthenticateAsyncWithAuthType(
    const std::string& authType) {
  // No data is the provider contract's signal that the type goes away or the user logs out.
  return restoreAuthenticationAsyncWithAuthData(std::nullopt, authType);
}

// Log-in with an authentication type

KMUserAuthenticationController::Task KMUserAuthenticationController::logInUserAsyncWithAuthType(
    const std::string& authType, const platform::Dictionary& authData) {
  // Blocks until the current user is loaded.
  const auto current = KMUser::currentUser();
  // For example, with no current user, or one linked only with some other type, the reply's user
  // simply becomes current.
  if (!current || !current->isLinkedWithAuthType(kAnonymousAuthType)) return serviceLogIn(authType, authData);
  const bool anonymousAgain = authType == kAnonymousAuthType;
  // Four cases: lazy and anonymous resolves as is; lazy and another type upgrades; saved and
  // anonymous returns the user; saved and another type links.
  if (current->isLazy()) {
    // An anonymous log-in keeps the identity the lazy user already has; another type replaces it.
    if (anonymousAgain) return current->resolveLazinessAsync(TLTask<platform::Value>::taskWithResult({}));
    return upgradeLazyUser(current, authType, authData);
  }
  // A saved anonymous user is logged in anonymously already: a fresh identity would unlink the one the
  // backend knows and leave the user with none it can log in with again.
  if (anonymousAgain) return TLTask<platform::Value>::taskWithResult(platform::Value(current));
  // If the credentials already belong to another account, linking fails with kAccountAlreadyLinked
  // and that account is logged in instead, replacing the current user.
  return current->linkWithAuthTypeInBackground(authType, authData)
      ->continueWithBlock([self = shared_from_this(), current, authType,
                           authData](const Task& linked) -> Task {
        if (const auto error = linked->error(); error && error->code() == KMErrorCode::kAccountAlreadyLinked)
          return self->serviceLogIn(authType, authData);
        // Other failures and cancellation pass through; success ends with the current user, not
        // the link task's own result.
        if (linked->isFaulted() || linked->isCancelled()) return linked;
        return TLTask<platform::Value>::taskWithResult(platform::Value(current));
      });
}

KMUserAuthenticationController::Task KMUserAuthenticationController::serviceLogIn(
    const std::string& authType, const platform::Dictionary& authData) const {
  // The revocable-session setting is read at the moment of the log-in.
  return KMUser::userController()->logInCurrentUserAsyncWithAuthType(authType, authData,
                                                                     KMUser::_isRevocableSessionEnabled());
}

KMUserAuthenticationController::Task KMUserAuthenticationController::upgradeLazyUser(
    const std::shared_ptr<KMUser>& user, const std::string& authType, const platform::Dictionary& authData) {
  // The anonymous entry is kept before stripping so a failure can put it back; it stays the null
  // value when there was none.
  platform::Value anonymous;
  const platform::Dictionary before = user->authData();
  if (const platform::Value* entry = before.find(kAnonymousAuthType)) anonymous = *entry;
  // Stripping comes first and the new type's data and link are set before resolving, so the
  // request sent carries the new identity and not the anonymous one.
  user->stripAnonymity();
  user->_setAuthDataForType(authType, authData);
  user->_addLinkedServiceName(authType);
  return user->resolveLazinessAsync(TLTask<platform::Value>::taskWithResult({}))
      ->continueWithBlock([user, authType, anonymous](const Task& resolved) -> Task {
        // On failure the new type is removed and the old identity restored, and the failed task is
        // still returned so the caller sees its error.
        if (!resolved->isFaulted() && !resolved->isCancelled()) return resolved;
        user->_removeAuthDataForType(authType);
        user->_removeLinkedServiceName(authType);
        user->restoreAnonymity(anonymous);
        return resolved;
      });
}
