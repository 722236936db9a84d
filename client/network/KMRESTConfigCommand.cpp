/*
 * Builds the two config requests on the same path: a GET with no parameters that fetches the
 * config, and a PUT that wraps the given values under params.
 */
#include "client/network/KMRESTConfigCommand.h"

std::shared_ptr<KMRESTConfigCommand> KMRESTConfigCommand::configFetchCommandWithSessionToken(
    std::optional<std::string> sessionToken) {
  return commandWithHTTPPath<KMRESTConfigCommand>("config", "GET", std::nullopt, std::move(sessionToken));
}

std::shared_ptr<KMRESTConfigCommand> KMRESTConfigCommand::configUpdateCommandWithConfigParameters(
    platform::Dictionary parameters, std::optional<std::string> sessionToken) {
  return commandWithHTTPPath<KMRESTConfigCommand>(
      "config", "PUT", platform::Dictionary{{"params", std::move(parameters)}}, std::move(sessionToken));
}
