#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class KMEncoder;

// One pending change to one field of a cloud object: applied to the estimated data at once, merged with the
// change already pending for the key, and sent to the backend in its "__op" form.
class KMFieldOperation : public platform::Object, public std::enable_shared_from_this<KMFieldOperation> {
 public:
  using Pointer = std::shared_ptr<KMFieldOperation>;

  // Each raises NSInternalInconsistencyException "Operation is invalid." unless a kind defines it.
  virtual platform::Value encodeWithObjectEncoder(const KMEncoder& encoder) const;
  // The one operation with the effect of `previous` (may be empty) followed by this one.
  virtual Pointer mergeWithPrevious(const Pointer& previous);
  // The field's new value, nil when the field is to be removed.
  virtual platform::Value applyToValue(const platform::Value& value, const std::string& key) const;

 protected:
  KMFieldOperation() = default;
  [[noreturn]] static void raiseInvalidAfterPrevious();
};

// The operation a value holds, or an empty pointer.
inline KMFieldOperation::Pointer KMFieldOperationFromValue(const platform::Value& value) {
  return value.object<KMFieldOperation>();
}
