/*
 * Declares the command that asks for the session of a token, built by one factory taking an
 * optional session token.
 */
#pragma once

#include "client/network/KMRESTCommand.h"

// The current session of a token.
class KMRESTSessionCommand : public KMRESTCommand {
 public:
  using KMRESTCommand::KMRESTCommand;

  static std::shared_ptr<KMRESTSessionCommand> getCurrentSessionCommandWithSessionToken(
      std::optional<std::string> sessionToken);

  std::string className() const override { return "KMRESTSessionCommand"; }
};
