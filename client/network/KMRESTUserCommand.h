/*
 * Declares the user commands: each static factory returns a command for one account action, and
 * all of them go through a private helper that also records whether a revocable session was
 * requested. Only the factories taking a revocableSession argument can turn that record on.
 */
#pragma once

#include "client/network/KMRESTCommand.h"

// Log-in, sign-up, current user, session upgrade, log-out and password reset; may ask for a revocable
// session.
class KMRESTUserCommand : public KMRESTCommand {
 public:
  using KMRESTCommand::KMRESTCommand;

  static std::shared_ptr<KMRESTUserCommand> logInUserCommandWithUsername(const std::string& username,
                                                                         const std::string& password,
                                                                         bool revocableSession);
  // The authentication data is nested under its type inside authData.
  static std::shared_ptr<KMRESTUserCommand> serviceLoginUserCommandWithAuthenticationType(
      const std::string& authenticationType, const platform::Dictionary& authenticationData,
      bool revocableSession);
  static std::shared_ptr<KMRESTUserCommand> serviceLoginUserCommandWithParameters(
      platform::Dictionary parameters, bool revocableSession, std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTUserCommand> signUpUserCommandWithParameters(
      platform::Dictionary parameters, bool revocableSession, std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTUserCommand> getCurrentUserCommandWithSessionToken(
      std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTUserCommand> upgradeToRevocableSessionCommandWithSessionToken(
      std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTUserCommand> logOutUserCommandWithSessionToken(
      std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTUserCommand> resetPasswordCommandForUserWithEmail(const std::string& email);

  // True only when the factory sent the revocable-session header with this command.
  bool revocableSessionEnabled() const { return revocableSessionEnabled_; }

  std::string className() const override { return "KMRESTUserCommand"; }

 private:
  // Builds through the base factory, then adds the revocable-session header and records the flag;
  // every public factory relies on it.
  static std::shared_ptr<KMRESTUserCommand> _commandWithHTTPPath(
      std::string path, std::string method, std::optional<platform::Dictionary> parameters,
      std::optional<std::string> sessionToken, bool revocableSession);

  bool revocableSessionEnabled_ = false;  // set by the factory before the command is shared
};
