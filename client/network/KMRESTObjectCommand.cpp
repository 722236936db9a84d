/*
 * Builds the commands for one object from its state: fetch and update address
 * classes/<class>/<id>, create posts to classes/<class>, and delete adds the id only when there is
 * one. Every factory first checks the state through the two helpers, which raise an
 * invalid-argument exception, so a returned command always has a non-empty class name.
 */
#include "client/network/KMRESTObjectCommand.h"

#include "client/object/KMObjectState.h"
#include "platform/foundation/Exception.h"

namespace {

void requireClassName(const KMObjectState& state) {
  if (state.kumoClassName().empty())
    platform::Exception::raise(platform::Exception::kInvalidArgument, "Class name should be non nil");
}

void requireObjectId(const KMObjectState& state) {
  // Both an absent id and an empty one are rejected, while the class-name check only rejects an
  // empty name.
  if (!state.objectId() || state.objectId()->empty())
    platform::Exception::raise(platform::Exception::kInvalidArgument, "objectId should be non nil");
}

}  // namespace

std::shared_ptr<KMRESTObjectCommand> KMRESTObjectCommand::fetchObjectCommandForObjectState(
    const KMObjectState& state, std::optional<std::string> sessionToken) {
  // The id is checked before the class, so a state lacking both reports the missing objectId.
  requireObjectId(state);
  requireClassName(state);
  return commandWithHTTPPath<KMRESTObjectCommand>(
      "classes/" + state.kumoClassName() + "/" + *state.objectId(), "GET", std::nullopt,
      std::move(sessionToken));
}

std::shared_ptr<KMRESTObjectCommand> KMRESTObjectCommand::createObjectCommandForObjectState(
    const KMObjectState& state, platform::Dictionary changes, std::optional<std::string> operationSetUUID,
    std::optional<std::string> sessionToken) {
  requireClassName(state);
  // No id is needed here; create passes the operation-set id along, which fetch and delete do not.
  return commandWithHTTPPath<KMRESTObjectCommand>("classes/" + state.kumoClassName(), "POST",
                                                  std::move(changes), std::move(operationSetUUID),
                                                  std::move(sessionToken));
}

std::shared_ptr<KMRESTObjectCommand> KMRESTObjectCommand::updateObjectCommandForObjectState(
    const KMObjectState& state, platform::Dictionary changes, std::optional<std::string> operationSetUUID,
    std::optional<std::string> sessionToken) {
  requireClassName(state);
  requireObjectId(state);
  return commandWithHTTPPath<KMRESTObjectCommand>(
      "classes/" + state.kumoClassName() + "/" + *state.objectId(), "PUT", std::move(changes),
      std::move(operationSetUUID), std::move(sessionToken));
}

std::shared_ptr<KMRESTObjectCommand> KMRESTObjectCommand::deleteObjectCommandForObjectState(
    const KMObjectState& state, std::optional<std::string> sessionToken) {
  requireClassName(state);
  std::string path = "classes/" + state.kumoClassName();
  // Without an id the DELETE goes to the class path itself, e.g. classes/A instead of classes/A/x.
  if (state.objectId()) path += "/" + *state.objectId();
  return commandWithHTTPPath<KMRESTObjectCommand>(std::move(path), "DELETE", std::nullopt,
                                                  std::move(sessionToken));
}
