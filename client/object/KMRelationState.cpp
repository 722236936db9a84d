/*
 * Updates a relation state's parent link, skipping the write when the parent, its class name and
 * its object id are all unchanged.
 */
#include "client/object/KMRelationState.h"

#include "client/object/KMObject.h"

void KMRelationState::setParent(const std::shared_ptr<KMObject>& newParent) {
  // A null parent clears both the class name and the object id.
  const auto className = newParent ? std::optional(newParent->kumoClassName()) : std::nullopt;
  const auto objectId = newParent ? newParent->objectId() : std::nullopt;
  if (parent.lock() == newParent && parentClassName == className && parentObjectId == objectId) return;
  parent = newParent;
  parentClassName = className;
  parentObjectId = objectId;
}
