/*
 * Removes a field: encodes as {"__op": "Delete"}, replaces any change already pending for the key,
 * and gives an empty value when applied.
 */
#include "client/object/KMDeleteOperation.h"

std::shared_ptr<KMDeleteOperation> KMDeleteOperation::operation() {
  return std::make_shared<KMDeleteOperation>(Passkey{});
}

std::shared_ptr<KMDeleteOperation> KMDeleteOperation::sharedOperation() {
  static const auto shared = operation();
  return shared;
}

platform::Value KMDeleteOperation::encodeWithObjectEncoder(const KMEncoder&) const {
  return platform::Dictionary{{"__op", "Delete"}};
}

// Whatever was pending for the key is dropped, since removing the field outweighs it.
KMFieldOperation::Pointer KMDeleteOperation::mergeWithPrevious(const Pointer&) {
  return shared_from_this();
}

platform::Value KMDeleteOperation::applyToValue(const platform::Value&, const std::string&) const {
  // The empty value is what tells the caller to remove the field.
  return {};
}
