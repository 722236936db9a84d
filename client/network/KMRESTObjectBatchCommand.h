#pragma once

#include <vector>

#include "client/network/KMRESTCommand.h"

// Up to fifty commands sent as one request; only the batch's own token and headers travel.
class KMRESTObjectBatchCommand : public KMRESTCommand {
 public:
  static constexpr int kMaximumCommands = 50;

  using KMRESTCommand::KMRESTCommand;

  // More than fifty raise NSInvalidArgumentException.
  static std::shared_ptr<KMRESTObjectBatchCommand> batchCommandWithCommands(
      const std::vector<KMRESTCommand::Pointer>& commands, std::optional<std::string> sessionToken);

  std::string className() const override { return "KMRESTObjectBatchCommand"; }
};
