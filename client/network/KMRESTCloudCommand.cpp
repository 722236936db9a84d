/*
 * Builds the request for a named cloud function: a POST to functions/ followed by the name,
 * carrying the given parameters and session token.
 */
#include "client/network/KMRESTCloudCommand.h"

std::shared_ptr<KMRESTCloudCommand> KMRESTCloudCommand::commandForFunction(
    const std::string& function, platform::Dictionary parameters, std::optional<std::string> sessionToken) {
  return commandWithHTTPPath<KMRESTCloudCommand>("functions/" + function, "POST", std::move(parameters),
                                                 std::move(sessionToken));
}
