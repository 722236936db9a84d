#pragma once

#include <string>
#include <vector>

#include "client/object/KMFieldOperation.h"
#include "client/object/KMOperationSet.h"
#include "platform/foundation/Value.h"

// What an object's fields look like to the application: the server data with every queued operation set
// applied in order. Its object keeps it under the object's lock.
class KMObjectEstimatedData {
 public:
  KMObjectEstimatedData() = default;
  KMObjectEstimatedData(const platform::Dictionary& serverData,
                        const std::vector<KMOperationSet::Pointer>& operationSetQueue);

  const platform::Value& objectForKey(std::string_view key) const { return data_[key]; }
  std::vector<std::string> allKeys() const { return data_.keys(); }
  const platform::Dictionary& dictionaryRepresentation() const { return data_; }

  // The key's new value, nil when the operation removed it.
  platform::Value applyFieldOperation(const KMFieldOperation& operation, const std::string& key);

 private:
  platform::Dictionary data_;
};
