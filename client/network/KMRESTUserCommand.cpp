/*
 * Builds the user commands on top of one private helper, which creates the command through the
 * base factory and, when asked, marks it as wanting a revocable session. Log-in, both service
 * log-ins and sign-up pass the caller's choice on; the current-user, upgrade, log-out and reset
 * commands always pass false.
 */
#include "client/network/KMRESTUserCommand.h"

std::shared_ptr<KMRESTUserCommand> KMRESTUserCommand::_commandWithHTTPPath(
    std::string path, std::string method, std::optional<platform::Dictionary> parameters,
    std::optional<std::string> sessionToken, bool revocableSession) {
  auto command = commandWithHTTPPath<KMRESTUserCommand>(std::move(path), std::move(method),
                                                        std::move(parameters), std::move(sessionToken));
  // The header is added only when the flag is true, and the flag is stored either way, so
  // revocableSessionEnabled matches the header.
  if (revocableSession) command->setAdditionalRequestHeaders({{"X-Kumo-Revocable-Session", "1"}});
  command->revocableSessionEnabled_ = revocableSession;
  return command;
}

std::shared_ptr<KMRESTUserCommand> KMRESTUserCommand::logInUserCommandWithUsername(
    const std::string& username, const std::string& password, bool revocableSession) {
  // Username and password travel as parameters of a GET with no session token.
  return _commandWithHTTPPath("login", "GET",
                              platform::Dictionary{{"username", username}, {"password", password}},
                              std::nullopt, revocableSession);
}

std::shared_ptr<KMRESTUserCommand> KMRESTUserCommand::serviceLoginUserCommandWithAuthenticationType(
    const std::string& authenticationType, const platform::Dictionary& authenticationData,
    bool revocableSession) {
  // Type t with data D becomes the body {authData: {t: D}}.
  platform::Dictionary authData{{authenticationType, authenticationData}};
  return _commandWithHTTPPath("users", "POST", platform::Dictionary{{"authData", authData}}, std::nullopt,
                              revocableSession);
}

std::shared_ptr<KMRESTUserCommand> KMRESTUserCommand::serviceLoginUserCommandWithParameters(
    platform::Dictionary parameters, bool revocableSession, std::optional<std::string> sessionToken) {
  // Same request as sign-up: a POST to users with the caller's parameters and token.
  return _commandWithHTTPPath("users", "POST", std::move(parameters), std::move(sessionToken),
                              revocableSession);
}

std::shared_ptr<KMRESTUserCommand> KMRESTUserCommand::signUpUserCommandWithParameters(
    platform::Dictionary parameters, bool revocableSession, std::optional<std::string> sessionToken) {
  return _commandWithHTTPPath("users", "POST", std::move(parameters), std::move(sessionToken),
                              revocableSession);
}

std::shared_ptr<KMRESTUserCommand> KMRESTUserCommand::getCurrentUserCommandWithSessionToken(
    std::optional<std::string> sessionToken) {
  return _commandWithHTTPPath("users/me", "GET", std::nullopt, std::move(sessionToken), false);
}

std::shared_ptr<KMRESTUserCommand> KMRESTUserCommand::upgradeToRevocableSessionCommandWithSessionToken(
    std::optional<std::string> sessionToken) {
  // Posts no parameters; the given token is the only input.
  return _commandWithHTTPPath("upgradeToRevocableSession", "POST", std::nullopt, std::move(sessionToken),
                              false);
}

std::shared_ptr<KMRESTUserCommand> KMRESTUserCommand::logOutUserCommandWithSessionToken(
    std::optional<std::string> sessionToken) {
  return _commandWithHTTPPath("logout", "POST", std::nullopt, std::move(sessionToken), false);
}

std::shared_ptr<KMRESTUserCommand> KMRESTUserCommand::resetPasswordCommandForUserWithEmail(
    const std::string& email) {
  // No session token is sent; only the email goes as a parameter.
  return _commandWithHTTPPath("requestPasswordReset", "POST", platform::Dictionary{{"email", email}},
                              std::nullopt, false);
}
