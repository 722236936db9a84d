#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/runtime/TLTask.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Value.h"

class KMCoreManager;
class KMUser;
class KMUserAuthenticationDelegate;

// The registry of authentication providers by type; it hands a provider the current user's data of its type
// and logs users in with an authentication type.
class KMUserAuthenticationController : public std::enable_shared_from_this<KMUserAuthenticationController> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;
  using DelegatePointer = std::shared_ptr<KMUserAuthenticationDelegate>;

  // The data source keeps the current user; held weakly.
  KMUserAuthenticationController(Passkey, std::weak_ptr<KMCoreManager> dataSource);
  static std::shared_ptr<KMUserAuthenticationController> controllerWithDataSource(
      std::weak_ptr<KMCoreManager> dataSource);

  // Raises for no provider, no type, or a type that has one already; then hands the current user's data of
  // the type to the provider (not waited for).
  void registerAuthenticationDelegate(const DelegatePointer& delegate,
                                      const std::optional<std::string>& authType);
  void unregisterAuthenticationDelegateForAuthType(const std::optional<std::string>& authType);
  DelegatePointer authenticationDelegateForAuthType(const std::optional<std::string>& authType) const;

  // YES without a provider for the type; else the provider's answer, on the background executor.
  Task restoreAuthenticationAsyncWithAuthData(const std::optional<platform::Dictionary>& authData,
                                              const std::string& authType);
  Task deauthenticateAsyncWithAuthType(const std::string& authType);

  // The user, now current: a service log-in, or the upgrade or link of an anonymous current user.
  Task logInUserAsyncWithAuthType(const std::string& authType, const platform::Dictionary& authData);

 private:
  Task serviceLogIn(const std::string& authType, const platform::Dictionary& authData) const;
  // Links a lazy user with the type and sends it; a failure puts its anonymous identity back.
  static Task upgradeLazyUser(const std::shared_ptr<KMUser>& user, const std::string& authType,
                              const platform::Dictionary& authData);

  // Constant after construction.
  const std::weak_ptr<KMCoreManager> dataSource_;
  const std::shared_ptr<platform::DispatchQueue> dataAccessQueue_;

  // Touched only on dataAccessQueue_.
  std::map<std::string, DelegatePointer> authenticationDelegates_;
};
