/*
 * Applies field operations to a field dictionary in place, one key at a time, and drops any key
 * whose result is nil. It also compares two values, treating nil as a case of its own.
 */
#include "client/object/KMObjectUtilities.h"

platform::Value KMObjectUtilities::newValueByApplyingFieldOperation(const KMFieldOperation& operation,
                                                                    platform::Dictionary& dictionary,
                                                                    const std::string& key) {
  platform::Value value = operation.applyToValue(dictionary[key], key);
  if (value.isNil()) {
    dictionary.remove(key);
  } else {
    dictionary.set(key, value);
  }
  return value;
}

void KMObjectUtilities::applyOperationSet(const KMOperationSet& set, platform::Dictionary& dictionary) {
  // Keys are applied in the set's first-change order, and each result is written back before the
  // next key is handled.
  for (const auto& [key, operation] : set.entries())
    newValueByApplyingFieldOperation(*operation, dictionary, key);
}

bool KMObjectUtilities::isObject(const platform::Value& object, const platform::Value& other) {
  // Nil and nil compare equal, nil and a value do not; otherwise the values' own == decides.
  if (object.isNil() || other.isNil()) return object.isNil() && other.isNil();
  return object == other;
}
