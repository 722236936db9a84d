/*
 * Packs several commands into one POST to batch: each becomes a request entry holding its method,
 * its path under /1/ and, when it has parameters, a body.
 */
#include "client/network/KMRESTObjectBatchCommand.h"

#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

std::shared_ptr<KMRESTObjectBatchCommand> KMRESTObjectBatchCommand::batchCommandWithCommands(
    const std::vector<KMRESTCommand::Pointer>& commands, std::optional<std::string> sessionToken) {
  // Exactly fifty is allowed; fifty-one raises before any request is built.
  if (commands.size() > static_cast<std::size_t>(kMaximumCommands)) {
    platform::Exception::raise(
        platform::Exception::kInvalidArgument,
        platform::format("Max of %d commands are allowed in a single batch command", kMaximumCommands));
  }
  platform::Array requests;
  for (const auto& command : commands) {
    platform::Dictionary request{{"method", command->httpMethod().value_or("")},
                                 {"path", "/1/" + command->httpPath().value_or("")}};
    if (auto parameters = command->parameters()) request.set("body", std::move(*parameters));
    requests.push_back(std::move(request));
  }
  return commandWithHTTPPath<KMRESTObjectBatchCommand>(
      "batch", "POST", platform::Dictionary{{"requests", requests}}, std::move(sessionToken));
}
