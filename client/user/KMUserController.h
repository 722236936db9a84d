#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "client/runtime/TLTask.h"
#include "platform/foundation/Value.h"

class KMCoreManager;
class KMRESTCommand;
class KumoManager;

// Turns a session token, a user name and password, or an authentication type with its data into the current
// user, asks for a password reset and ends sessions on the backend. Keeps no state of its own.
class KMUserController : public std::enable_shared_from_this<KMUserController> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Task = std::shared_ptr<TLTask<platform::Value>>;

  // The common data source runs the commands; the core one keeps the current user. Both are held weakly.
  KMUserController(Passkey, std::weak_ptr<KumoManager> commonDataSource,
                   std::weak_ptr<KMCoreManager> coreDataSource);
  static std::shared_ptr<KMUserController> controllerWithCommonDataSource(
      std::weak_ptr<KumoManager> commonDataSource, std::weak_ptr<KMCoreManager> coreDataSource);

  // Each ends with the user, now current.
  Task logInCurrentUserAsyncWithSessionToken(const std::string& sessionToken);
  Task logInCurrentUserAsyncWithUsername(const std::string& username, const std::string& password,
                                         bool revocableSession);
  Task logInCurrentUserAsyncWithAuthType(const std::string& authType, const platform::Dictionary& authData,
                                         bool revocableSession);
  // Each ends with no result.
  Task requestPasswordResetAsyncForEmail(const std::string& email);
  Task logOutUserAsyncWithSessionToken(const std::optional<std::string>& sessionToken);

 private:
  // Runs the command made on the background executor, with retries.
  Task runInBackground(std::function<std::shared_ptr<KMRESTCommand>()> makeCommand) const;
  // Runs a log-in command and makes the user of its reply current; a reply without a user fails with 101.
  Task logInWithCommand(std::function<std::shared_ptr<KMRESTCommand>()> makeCommand,
                        std::string failureMessage) const;

  const std::weak_ptr<KumoManager> commonDataSource_;
  const std::weak_ptr<KMCoreManager> coreDataSource_;
};
