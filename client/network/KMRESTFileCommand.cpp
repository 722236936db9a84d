/*
 * Builds the POST upload command whose path is files/ followed by the file name; an absent name
 * gives the path files/ alone.
 */
#include "client/network/KMRESTFileCommand.h"

std::shared_ptr<KMRESTFileCommand> KMRESTFileCommand::uploadCommandForFileWithName(
    const std::optional<std::string>& fileName, std::optional<std::string> sessionToken) {
  return commandWithHTTPPath<KMRESTFileCommand>("files/" + fileName.value_or(""), "POST", std::nullopt,
                                                std::move(sessionToken));
}
