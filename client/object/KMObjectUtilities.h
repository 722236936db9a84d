#pragma once

#include <string>

#include "client/object/KMFieldOperation.h"
#include "client/object/KMOperationSet.h"
#include "platform/foundation/Value.h"

// Applying field operations to a dictionary of fields.
class KMObjectUtilities {
 public:
  // Stores the operation's result under the key, or removes the key when there is none; returns it.
  static platform::Value newValueByApplyingFieldOperation(const KMFieldOperation& operation,
                                                          platform::Dictionary& dictionary,
                                                          const std::string& key);
  static void applyOperationSet(const KMOperationSet& set, platform::Dictionary& dictionary);
  // Two absent values are equal; an absent and a present one are not.
  static bool isObject(const platform::Value& object, const platform::Value& other);
};
