/*
 * Copies the server data, replays the queued operation sets onto the copy, and lets later field
 * operations change that copy key by key.
 */
#include "client/object/KMObjectEstimatedData.h"

#include "client/object/KMObjectUtilities.h"

KMObjectEstimatedData::KMObjectEstimatedData(const platform::Dictionary& serverData,
                                             const std::vector<KMOperationSet::Pointer>& operationSetQueue)
    : data_(serverData) {
  // Sets apply front to back, so each one acts on what the earlier ones left.
  for (const auto& set : operationSetQueue) KMObjectUtilities::applyOperationSet(*set, data_);
}

platform::Value KMObjectEstimatedData::applyFieldOperation(const KMFieldOperation& operation,
                                                           const std::string& key) {
  return KMObjectUtilities::newValueByApplyingFieldOperation(operation, data_, key);
}
