/*
 * Declares the command that fetches the configuration and the one that sends new configuration
 * parameters, each carrying an optional session token.
 */
#pragma once

#include "client/network/KMRESTCommand.h"

// Reads and writes the application's configuration.
class KMRESTConfigCommand : public KMRESTCommand {
 public:
  using KMRESTCommand::KMRESTCommand;

  static std::shared_ptr<KMRESTConfigCommand> configFetchCommandWithSessionToken(
      std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTConfigCommand> configUpdateCommandWithConfigParameters(
      platform::Dictionary parameters, std::optional<std::string> sessionToken);

  std::string className() const override { return "KMRESTConfigCommand"; }
};
