#pragma once

#include <optional>

#include "platform/foundation/Value.h"

namespace platform {

// Turns a value into bytes and back, keeping every kind exactly: numbers with their kind, dates, data,
// null, and the order of dictionaries. References to objects and geo points have no archived form.
class KeyedArchiver {
 public:
  // Nothing when the value holds something that has no archived form.
  static std::optional<Data> archivedDataWithRootObject(const Value& value);
  // Raises NSInvalidArgumentException when the bytes are not an archive made by this class.
  static Value unarchiveObjectWithData(const Data& data);
};

}  // namespace platform
