/*
 * Builds a GET of sessions/me with no parameters and the given optional session token.
 */
#include "client/network/KMRESTSessionCommand.h"

std::shared_ptr<KMRESTSessionCommand> KMRESTSessionCommand::getCurrentSessionCommandWithSessionToken(
    std::optional<std::string> sessionToken) {
  return commandWithHTTPPath<KMRESTSessionCommand>("sessions/me", "GET", std::nullopt,
                                                   std::move(sessionToken));
}
