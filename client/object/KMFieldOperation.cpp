/*
 * Defaults for the base field operation: each of the three virtuals raises an
 * internal-inconsistency exception, so an operation kind must override the ones it is used for.
 */
#include "client/object/KMFieldOperation.h"

#include "platform/foundation/Exception.h"

using platform::Exception;

platform::Value KMFieldOperation::encodeWithObjectEncoder(const KMEncoder&) const {
  Exception::raise(Exception::kInternalInconsistency, "Operation is invalid.");
}

KMFieldOperation::Pointer KMFieldOperation::mergeWithPrevious(const Pointer&) {
  Exception::raise(Exception::kInternalInconsistency, "Operation is invalid.");
}

platform::Value KMFieldOperation::applyToValue(const platform::Value&, const std::string&) const {
  Exception::raise(Exception::kInternalInconsistency, "Operation is invalid.");
}

// Declared noreturn in the header, so a merge can call it in place of returning a pointer.
void KMFieldOperation::raiseInvalidAfterPrevious() {
  Exception::raise(Exception::kInternalInconsistency, "Operation is invalid after previous operation.");
}
