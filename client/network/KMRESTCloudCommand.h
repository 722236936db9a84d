/*
 * Declares a command subclass whose only addition is a cloud-function factory. Since Passkey is
 * protected, outside code makes one only through that factory.
 */
#pragma once

#include "client/network/KMRESTCommand.h"

// A call of a cloud function.
class KMRESTCloudCommand : public KMRESTCommand {
 public:
  using KMRESTCommand::KMRESTCommand;

  static std::shared_ptr<KMRESTCloudCommand> commandForFunction(const std::string& function,
                                                                platform::Dictionary parameters,
                                                                std::optional<std::string> sessionToken);

  std::string className() const override { return "KMRESTCloudCommand"; }
};
