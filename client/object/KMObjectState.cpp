/*
 * Holds an object's server-side snapshot (class name, id, timestamps, server data and
 * completeness), changed by copying it and mutating the copy. States combine through applyState
 * and take queued operation sets through the shared utilities. They also turn into the dictionary
 * form that object files store, with values passed through the given encoder.
 */
#include "client/object/KMObjectState.h"

#include "client/object/KMDateFormatter.h"
#include "client/object/KMEncoder.h"
#include "client/object/KMObjectUtilities.h"
#include "client/object/KMOperationSet.h"
#include "client/runtime/KMLogger.h"

namespace {

std::optional<platform::Date> parsedDate(std::string_view string,
                                         const std::optional<platform::Date>& current) {
  // An unreadable date string keeps the current timestamp, absent or not, and only logs a warning.
  if (const auto date = KMDateFormatter::sharedFormatter()->dateFromString(string)) return date;
  KMLogger::sharedLogger()->logMessageWithLevel(KMLoggingLevelWarning, KMLoggingTagCommon,
                                                "Cannot read the date %@; the time is left as it was.",
                                                std::string(string));
  return current;
}

}  // namespace

KMObjectState::KMObjectState(std::string kumoClassName, std::optional<std::string> objectId, bool complete)
    : kumoClassName_(std::move(kumoClassName)), objectId_(std::move(objectId)), complete_(complete) {}

std::shared_ptr<KMObjectState> KMObjectState::stateWithKumoClassName(std::string kumoClassName,
                                                                     std::optional<std::string> objectId,
                                                                     bool complete) {
  return std::make_shared<KMObjectState>(std::move(kumoClassName), std::move(objectId), complete);
}

std::shared_ptr<KMObjectState> KMObjectState::copy() const {
  return std::make_shared<KMObjectState>(*this);
}

std::shared_ptr<KMObjectState> KMObjectState::copyByMutatingWithBlock(
    const std::function<void(KMObjectState&)>& block) const {
  auto state = copy();
  // Only the fresh copy reaches the block, so callers swap in the result rather than change the
  // state they hold.
  block(*state);
  return state;
}

void KMObjectState::removeServerDataObjectsForKeys(const std::vector<std::string>& keys) {
  for (const auto& key : keys) serverData_.remove(key);
}

void KMObjectState::setCreatedAtFromString(std::string_view string) {
  createdAt_ = parsedDate(string, createdAt_);
}

void KMObjectState::setUpdatedAtFromString(std::string_view string) {
  updatedAt_ = parsedDate(string, updatedAt_);
}

void KMObjectState::applyState(const KMObjectState& other) {
  // Fields the other state lacks keep their values. Server data is merged key by key, with the
  // other's values winning, and completeness never goes back from true to false.
  if (other.objectId_) objectId_ = other.objectId_;
  if (other.createdAt_) createdAt_ = other.createdAt_;
  if (other.updatedAt_) updatedAt_ = other.updatedAt_;
  for (const auto& [key, value] : other.serverData_) serverData_.set(key, value);
  complete_ = complete_ || other.complete_;
}

void KMObjectState::applyOperationSet(const KMOperationSet& operationSet) {
  KMObjectUtilities::applyOperationSet(operationSet, serverData_);
}

platform::Dictionary KMObjectState::dictionaryRepresentationWithObjectEncoder(
    const KMEncoder& encoder) const {
  platform::Dictionary dictionary;
  const auto formatter = KMDateFormatter::sharedFormatter();
  if (objectId_) dictionary.set("objectId", *objectId_);
  if (createdAt_) {
    // A date the formatter cannot render is left out rather than written empty.
    if (const auto text = formatter->preciseStringFromDate(*createdAt_)) dictionary.set("createdAt", *text);
  }
  if (updatedAt_) {
    if (const auto text = formatter->preciseStringFromDate(*updatedAt_)) dictionary.set("updatedAt", *text);
  }
  // Server data goes in last, so a key named objectId, createdAt or updatedAt replaces the value
  // set above.
  for (const auto& [key, value] : serverData_) dictionary.set(key, encoder.encodeObject(value));
  return dictionary;
}
