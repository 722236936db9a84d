/*
 * Holds one non-nil replacement value for a field: it encodes as the bare value, discards any
 * earlier operation when merged, and ignores the field's current value when applied.
 */
#include "client/object/KMSetOperation.h"

#include "client/object/KMEncoder.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

// Nil is refused here while the null value passes, so setting a field to null is still an ordinary
// set.
std::shared_ptr<KMSetOperation> KMSetOperation::setWithValue(platform::Value value) {
  if (value.isNil())
    platform::Exception::raise(platform::Exception::kInvalidArgument,
                               "Cannot set a nil value in a KMObject.");
  return std::make_shared<KMSetOperation>(Passkey{}, std::move(value));
}

platform::Value KMSetOperation::encodeWithObjectEncoder(const KMEncoder& encoder) const {
  return encoder.encodeObject(value_);
}

KMFieldOperation::Pointer KMSetOperation::mergeWithPrevious(const Pointer&) {
  return shared_from_this();
}

platform::Value KMSetOperation::applyToValue(const platform::Value&, const std::string&) const {
  return value_;
}

std::string KMSetOperation::description() const {
  return platform::format("set to %@", value_);
}
