#pragma once

#include "client/network/KMRESTCommand.h"

class KMObjectState;

// Fetch, create, update and delete of one object.
class KMRESTObjectCommand : public KMRESTCommand {
 public:
  using KMRESTCommand::KMRESTCommand;

  // Each raises NSInvalidArgumentException for a missing class name or (fetch, update) object id.
  static std::shared_ptr<KMRESTObjectCommand> fetchObjectCommandForObjectState(
      const KMObjectState& state, std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTObjectCommand> createObjectCommandForObjectState(
      const KMObjectState& state, platform::Dictionary changes, std::optional<std::string> operationSetUUID,
      std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTObjectCommand> updateObjectCommandForObjectState(
      const KMObjectState& state, platform::Dictionary changes, std::optional<std::string> operationSetUUID,
      std::optional<std::string> sessionToken);
  static std::shared_ptr<KMRESTObjectCommand> deleteObjectCommandForObjectState(
      const KMObjectState& state, std::optional<std::string> sessionToken);

  std::string className() const override { return "KMRESTObjectCommand"; }
};
