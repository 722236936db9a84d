/*
 * Implements the increment field operation. It encodes itself as an Increment op and folds into
 * whatever operation is already pending for the same key. It also applies itself to a current
 * value, with every sum going through KMInternalUtils::addNumber.
 */
#include "client/object/KMIncrementOperation.h"

#include "client/object/KMDeleteOperation.h"
#include "client/object/KMSetOperation.h"
#include "client/runtime/KMInternalUtils.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

namespace {

[[noreturn]] void raiseNonNumber() {
  platform::Exception::raise(platform::Exception::kInvalidArgument, "You cannot increment a non-number.");
}

}  // namespace

std::shared_ptr<KMIncrementOperation> KMIncrementOperation::incrementWithAmount(platform::Number amount) {
  return std::make_shared<KMIncrementOperation>(Passkey{}, amount);
}

platform::Value KMIncrementOperation::encodeWithObjectEncoder(const KMEncoder&) const {
  return platform::Dictionary{{"__op", "Increment"}, {"amount", amount_}};
}

// Combines with the earlier pending operation for the key. With none, this one is kept. After a
// delete, the field restarts at the amount as a Set. After Set 5, incrementing by 3 becomes Set 8.
// Two increments become one with the summed amount. A Set of a non-number raises, and any other
// earlier operation goes to raiseInvalidAfterPrevious.
KMFieldOperation::Pointer KMIncrementOperation::mergeWithPrevious(const Pointer& previous) {
  if (!previous) return shared_from_this();
  if (std::dynamic_pointer_cast<KMDeleteOperation>(previous)) return KMSetOperation::setWithValue(amount_);
  if (const auto set = std::dynamic_pointer_cast<KMSetOperation>(previous)) {
    const platform::Number* number = set->value().number();
    if (!number) raiseNonNumber();
    return KMSetOperation::setWithValue(KMInternalUtils::addNumber(amount_, *number));
  }
  if (const auto increment = std::dynamic_pointer_cast<KMIncrementOperation>(previous))
    return incrementWithAmount(KMInternalUtils::addNumber(amount_, increment->amount()));
  raiseInvalidAfterPrevious();
}

platform::Value KMIncrementOperation::applyToValue(const platform::Value& value, const std::string&) const {
  // An absent value counts as zero, so the result is the amount itself.
  if (value.isNil()) return amount_;
  const platform::Number* number = value.number();
  if (!number) raiseNonNumber();
  return KMInternalUtils::addNumber(amount_, *number);
}

std::string KMIncrementOperation::description() const {
  return platform::format("increment by %@", amount_);
}
