/*
 * Logs users in anonymously by asking one shared provider for a new identity and passing it to
 * KMUser's auth-type log-in, with block and target forms built on that task. The provider is a
 * process-wide instance made, registered and cleared only inside synchronous blocks on one
 * dispatch queue, so concurrent callers see a single instance. Lazy log-in uses the same provider.
 */
#include "client/user/KMAnonymousUtils.h"

#include "client/runtime/KMConstants.h"
#include "client/runtime/KMInternalUtils.h"
#include "client/user/KMAnonymousAuthenticationProvider.h"
#include "client/user/KMUserAuthenticationController.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/NoDestructor.h"

namespace {

constexpr const char* kAnonymousAuthType = "anonymous";

// Touched only on the provider access queue.
std::shared_ptr<KMAnonymousAuthenticationProvider>& storedProvider() {
  // NoDestructor keeps the pointer alive through process exit; it starts empty and is filled by
  // _authenticationProvider.
  static platform::NoDestructor<std::shared_ptr<KMAnonymousAuthenticationProvider>> provider;
  return *provider;
}

}  // namespace

// Log-in forms

KMUser::Task KMAnonymousUtils::logInInBackground() {
  // Each call sends a different id, because authData() makes a new UUID every time.
  return KMUser::logInWithAuthTypeInBackground(std::string(kAnonymousAuthType),
                                               _authenticationProvider()->authData());
}

void KMAnonymousUtils::logInWithBlock(KMUser::UserResultBlock block) {
  (void)logInInBackground()->thenCallBackOnMainThreadAsync(
      [block = std::move(block)](const platform::Value& result, const KMUser::ErrorPtr& error) {
        // The block is optional; without one, the log-in still runs and its result is dropped.
        if (block) block(result.object<KMUser>(), error);
      });
}

void KMAnonymousUtils::logInWithTarget(KMUser::TargetAction action) {
  logInWithBlock([action = std::move(action)](const KMUser::Pointer& user, const KMUser::ErrorPtr& error) {
    // A nil user or error becomes an empty value, so the selector always gets two arguments.
    KMInternalUtils::safePerformSelector(action.perform, user ? platform::Value(user) : platform::Value(),
                                         error ? platform::Value(error) : platform::Value());
  });
}

// The anonymous provider and lazy users

bool KMAnonymousUtils::isLinkedWithUser(const KMUser::Pointer& user) {
  return user && user->isLinkedWithAuthType(std::string(kAnonymousAuthType));
}

std::shared_ptr<platform::DispatchQueue> KMAnonymousUtils::_providerAccessQueue() {
  static const platform::NoDestructor<std::shared_ptr<platform::DispatchQueue>> queue(
      platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) +
                                      ".anonymousUtils.provider.access"));
  return *queue;
}

std::shared_ptr<KMAnonymousAuthenticationProvider> KMAnonymousUtils::_authenticationProvider() {
  std::shared_ptr<KMAnonymousAuthenticationProvider> provider;
  // Synchronous, so the caller gets the provider only after it has been stored and registered.
  _providerAccessQueue()->sync([&] {
    auto& stored = storedProvider();
    if (!stored) stored = KMAnonymousAuthenticationProvider::provider();
    // The provider lives for the process, the registry for one manager: a new manager needs it again.
    const auto controller = KMUser::authenticationController();
    // Registers only when a controller exists and lacks an anonymous delegate; with no controller,
    // the provider is returned unregistered.
    if (controller && !controller->authenticationDelegateForAuthType(std::string(kAnonymousAuthType)))
      KMUser::registerAuthenticationDelegate(stored, std::string(kAnonymousAuthType));
    provider = stored;
  });
  return provider;
}

void KMAnonymousUtils::_clearAuthenticationProvider() {
  _providerAccessQueue()->sync([] {
    KMUser::_unregisterAuthenticationDelegateForAuthType(std::string(kAnonymousAuthType));
    storedProvider().reset();
  });
}

KMUser::Pointer KMAnonymousUtils::_lazyLogIn() {
  return KMUser::logInLazyUserWithAuthType(kAnonymousAuthType, _authenticationProvider()->authData());
}
