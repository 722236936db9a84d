/*
 * Implements the AddUnique field operation, encoded as "AddUnique". Its objects are deduplicated
 * when it is built, it merges with the prior operation on the field, and it applies through
 * applyToArray, which appends only what the array lacks.
 */
#include "client/object/KMAddUniqueOperation.h"

#include "client/object/KMDeleteOperation.h"
#include "client/object/KMEncoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMSetOperation.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

// The first occurrence wins and order is kept; for example, [a, b, a] becomes [a, b].
std::shared_ptr<KMAddUniqueOperation> KMAddUniqueOperation::addUniqueWithObjects(
    const platform::Array& objects) {
  platform::Array distinct;
  for (const auto& object : objects) {
    if (!distinct.contains(object)) distinct.push_back(object);
  }
  return std::make_shared<KMAddUniqueOperation>(Passkey{}, std::move(distinct));
}

platform::Value KMAddUniqueOperation::encodeWithObjectEncoder(const KMEncoder& encoder) const {
  return platform::Dictionary{{"__op", "AddUnique"}, {"objects", encoder.encodeObject(objects_)}};
}

// Unlike Add, a prior AddUnique is folded by applying this one to its objects. A prior Add is not
// handled, so it raises.
KMFieldOperation::Pointer KMAddUniqueOperation::mergeWithPrevious(const Pointer& previous) {
  if (!previous) return shared_from_this();
  if (std::dynamic_pointer_cast<KMDeleteOperation>(previous)) return KMSetOperation::setWithValue(objects_);
  if (const auto set = std::dynamic_pointer_cast<KMSetOperation>(previous)) {
    const platform::Array* array = set->value().array();
    if (!array)
      platform::Exception::raise(platform::Exception::kInternalInconsistency,
                                 "You can't add an item to a non-array.");
    return KMSetOperation::setWithValue(applyToArray(*array));
  }
  if (const auto addUnique = std::dynamic_pointer_cast<KMAddUniqueOperation>(previous))
    return std::make_shared<KMAddUniqueOperation>(Passkey{}, applyToArray(addUnique->objects()));
  raiseInvalidAfterPrevious();
}

platform::Value KMAddUniqueOperation::applyToValue(const platform::Value& value, const std::string&) const {
  // An unset field becomes just the objects.
  if (value.isNil()) return objects_;
  const platform::Array* array = value.array();
  if (!array) raiseInvalidAfterPrevious();
  return applyToArray(*array);
}

// A cloud object with an id replaces, in place, the first element with the same id; for example,
// [x(old), y] plus a newer x gives [x(new), y]. Other objects are appended only if no equal
// element is present, including ones added earlier in this loop.
platform::Array KMAddUniqueOperation::applyToArray(const platform::Array& array) const {
  platform::Array result = array;
  for (const auto& object : objects_) {
    const auto cloudObject = object.object<KMObject>();
    const auto objectId = cloudObject ? cloudObject->objectId() : std::nullopt;
    if (objectId) {
      bool replaced = false;
      for (std::size_t i = 0; i < result.size(); ++i) {
        const auto element = result[i].object<KMObject>();
        if (element && element->objectId() == objectId) {
          result.set(i, object);
          replaced = true;
          break;
        }
      }
      if (!replaced) result.push_back(object);
    } else if (!result.contains(object)) {
      result.push_back(object);
    }
  }
  return result;
}

std::string KMAddUniqueOperation::description() const {
  return platform::format("addToSet %@", objects_);
}
