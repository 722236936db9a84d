/*
 * Carries a pending removal of values from an array field: it encodes as a Remove operation, folds
 * into an earlier set or remove on the same field, and filters a current array both by equality
 * and by cloud-object id.
 */
#include "client/object/KMRemoveOperation.h"

#include "client/object/KMDeleteOperation.h"
#include "client/object/KMEncoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMSetOperation.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

std::shared_ptr<KMRemoveOperation> KMRemoveOperation::removeWithObjects(platform::Array objects) {
  return std::make_shared<KMRemoveOperation>(Passkey{}, std::move(objects));
}

platform::Value KMRemoveOperation::encodeWithObjectEncoder(const KMEncoder& encoder) const {
  return platform::Dictionary{{"__op", "Remove"}, {"objects", encoder.encodeObject(objects_)}};
}

// After a set, the removal is applied to the set's array now and the result becomes one new set
// operation; after another remove, the two lists are joined, earlier objects first, with repeats
// kept. Any other earlier operation is refused.
KMFieldOperation::Pointer KMRemoveOperation::mergeWithPrevious(const Pointer& previous) {
  using platform::Exception;
  if (!previous) return shared_from_this();
  if (std::dynamic_pointer_cast<KMDeleteOperation>(previous))
    Exception::raise(Exception::kInternalInconsistency, "You can't remove items from a deleted array.");
  if (const auto set = std::dynamic_pointer_cast<KMSetOperation>(previous)) {
    const platform::Array* array = set->value().array();
    if (!array) Exception::raise(Exception::kInternalInconsistency, "You can't add an item to a non-array.");
    return KMSetOperation::setWithValue(applyToArray(*array));
  }
  if (const auto remove = std::dynamic_pointer_cast<KMRemoveOperation>(previous)) {
    platform::Array merged = remove->objects();
    for (const auto& object : objects_) merged.push_back(object);
    return removeWithObjects(std::move(merged));
  }
  raiseInvalidAfterPrevious();
}

platform::Value KMRemoveOperation::applyToValue(const platform::Value& value, const std::string&) const {
  if (value.isNil()) return platform::Array{};
  const platform::Array* array = value.array();
  if (!array) raiseInvalidAfterPrevious();
  return applyToArray(*array);
}

// Example: removing an object with id "a" from [X, 5, Y], where X is another object with id "a"
// and Y has id "b", gives [5, Y]. Objects without an id, and plain values, are removed only when
// equal to an element.
platform::Array KMRemoveOperation::applyToArray(const platform::Array& array) const {
  // Ids of the cloud objects being removed, gathered once before the scan over the array.
  std::vector<std::string> removedIds;
  for (const auto& object : objects_) {
    const auto cloudObject = object.object<KMObject>();
    if (const auto objectId = cloudObject ? cloudObject->objectId() : std::nullopt)
      removedIds.push_back(*objectId);
  }
  platform::Array result;
  for (const auto& element : array) {
    if (objects_.contains(element)) continue;
    const auto cloudObject = element.object<KMObject>();
    const auto objectId = cloudObject ? cloudObject->objectId() : std::nullopt;
    if (objectId && std::find(removedIds.begin(), removedIds.end(), *objectId) != removedIds.end()) continue;
    result.push_back(element);
  }
  return result;
}

std::string KMRemoveOperation::description() const {
  return platform::format("remove %@", objects_);
}
