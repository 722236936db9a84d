/*
 * Implements the Add field operation. It encodes as an "Add" op with the encoded objects, folds
 * into the operation queued before it on the same field, and applies to a local value by
 * appending.
 */
#include "client/object/KMAddOperation.h"

#include "client/object/KMDeleteOperation.h"
#include "client/object/KMEncoder.h"
#include "client/object/KMSetOperation.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

std::shared_ptr<KMAddOperation> KMAddOperation::addWithObjects(platform::Array objects) {
  return std::make_shared<KMAddOperation>(Passkey{}, std::move(objects));
}

platform::Value KMAddOperation::encodeWithObjectEncoder(const KMEncoder& encoder) const {
  return platform::Dictionary{{"__op", "Add"}, {"objects", encoder.encodeObject(objects_)}};
}

// A prior delete or set becomes a set of the final array, a prior add becomes a longer add, and
// anything else raises. For example, a previous add of [1, 2] with this add of [2, 3] gives add
// [1, 2, 2, 3].
KMFieldOperation::Pointer KMAddOperation::mergeWithPrevious(const Pointer& previous) {
  if (!previous) return shared_from_this();
  // After a delete the field is empty, so the result is just these objects.
  if (std::dynamic_pointer_cast<KMDeleteOperation>(previous)) return KMSetOperation::setWithValue(objects_);
  if (const auto set = std::dynamic_pointer_cast<KMSetOperation>(previous)) {
    const platform::Array* array = set->value().array();
    if (!array)
      platform::Exception::raise(platform::Exception::kInternalInconsistency,
                                 "You can't add an item to a non-array.");
    platform::Array merged = *array;
    for (const auto& object : objects_) merged.push_back(object);
    return KMSetOperation::setWithValue(std::move(merged));
  }
  if (const auto add = std::dynamic_pointer_cast<KMAddOperation>(previous)) {
    platform::Array merged = add->objects();
    for (const auto& object : objects_) merged.push_back(object);
    return addWithObjects(std::move(merged));
  }
  raiseInvalidAfterPrevious();
}

platform::Value KMAddOperation::applyToValue(const platform::Value& value, const std::string&) const {
  // An unset field becomes just the objects; a non-array value raises.
  if (value.isNil()) return objects_;
  const platform::Array* array = value.array();
  if (!array) raiseInvalidAfterPrevious();
  platform::Array result = *array;
  for (const auto& object : objects_) result.push_back(object);
  return result;
}

std::string KMAddOperation::description() const {
  return platform::format("add %@", objects_);
}
