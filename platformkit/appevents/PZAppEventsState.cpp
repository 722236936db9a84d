/*
 * Holds a capped list of wrapped events for one token and app id. It merges other batches into the
 * free room, filters the events into the JSON an activities post carries, and converts to and from
 * the archive fields the state manager stores. Each add path counts what it cannot fit in
 * numSkipped_ instead of failing.
 */
#include "platformkit/appevents/PZAppEventsState.h"

#include "platformkit/internal/PZInternalUtility.h"

namespace platformkit {

using platform::Array;
using platform::Dictionary;
using platform::Value;

PZAppEventsState::PZAppEventsState(std::optional<std::string> tokenString, std::optional<std::string> appID)
    : tokenString_(std::move(tokenString)), appID_(std::move(appID)) {}

void PZAppEventsState::addEvent(const Dictionary& event, bool isImplicit) {
  // A full batch drops the event. With 1000 entries held, the next call only raises numSkipped_
  // from 0 to 1, and a dropped explicit event does not set the explicit mark.
  if (events_.size() >= kMaxEvents) {
    ++numSkipped_;
    return;
  }
  events_.push_back(Dictionary{{"event", event}, {"isImplicit", isImplicit}});
  if (!isImplicit) containsExplicitEvent_ = true;
}

void PZAppEventsState::addEventsFromAppEventState(const PZAppEventsState& other) {
  // Guards the subtraction against a batch already at or over the cap. Example: 990 held and 25
  // offered gives room 10, so the first 10 are copied and numSkipped_ grows by 15.
  const std::size_t room = kMaxEvents > events_.size() ? kMaxEvents - events_.size() : 0;
  const std::size_t taken = std::min(room, other.events_.size());
  for (std::size_t i = 0; i < taken; ++i) events_.push_back(other.events_[i]);
  numSkipped_ += other.events_.size() - taken;
}

bool PZAppEventsState::isCompatibleWithTokenString(const std::optional<std::string>& tokenString,
                                                   const std::optional<std::string>& appID) const {
  // A batch with no app id matches nothing. Tokens compare as optionals, so two absent tokens
  // count as equal.
  return appID_ && tokenString_ == tokenString && appID_ == appID;
}

bool PZAppEventsState::isCompatibleWithAppEventsState(const PZAppEventsState& other) const {
  return isCompatibleWithTokenString(other.tokenString_, other.appID_);
}

std::string PZAppEventsState::JSONStringForEvents(bool includeImplicitEvents) const {
  Array events;
  for (const Value& entry : events_) {
    const Dictionary* fields = entry.dictionary();
    // Entries restored from an archive are not checked, so any entry that is not a dictionary is
    // skipped here.
    if (!fields) continue;
    if (!includeImplicitEvents && (*fields)["isImplicit"].boolValue()) continue;
    events.push_back((*fields)["event"]);
  }
  // If serialization fails, the post still gets an empty JSON array.
  return PZInternalUtility::JSONStringForObject(events, nullptr, nullptr).value_or("[]");
}

Dictionary PZAppEventsState::archivedFields() const {
  Dictionary fields;
  if (appID_) fields.set("appID", *appID_);
  if (tokenString_) fields.set("tokenString", *tokenString_);
  fields.set("numSkipped", static_cast<unsigned long long>(numSkipped_));
  fields.set("events", events_);
  return fields;
}

std::optional<PZAppEventsState> PZAppEventsState::fromArchivedFields(const Dictionary& fields) {
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const Value* value = fields.find(key);
    return value && value->string() ? std::optional<std::string>(*value->string()) : std::nullopt;
  };
  const Value* events = fields.find("events");
  // An "events" value that is not an array rejects the whole archive, while a missing one yields
  // an empty batch. Absent or non-string ids become nullopt.
  if (events && !events->array()) return std::nullopt;
  PZAppEventsState state(text("tokenString"), text("appID"));
  if (events) state.events_ = *events->array();
  if (const Value* skipped = fields.find("numSkipped"); skipped && skipped->number())
    state.numSkipped_ = skipped->number()->unsignedLongLongValue();
  return state;
}

}  // namespace platformkit
