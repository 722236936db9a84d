#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit {

// One batch of app events logged for one token and application id, waiting to be posted together; it
// holds at most 1000 entries and counts the ones it had to turn away.
class PZAppEventsState {
 public:
  static constexpr std::size_t kMaxEvents = 1000;

  PZAppEventsState(std::optional<std::string> tokenString, std::optional<std::string> appID);

  // Entries {"event": dictionary, "isImplicit": boolean}.
  platform::Array events() const { return events_; }
  std::size_t eventCount() const { return events_.size(); }
  std::uint64_t numSkipped() const { return numSkipped_; }
  const std::optional<std::string>& tokenString() const { return tokenString_; }
  const std::optional<std::string>& appID() const { return appID_; }
  bool areAllEventsImplicit() const { return !containsExplicitEvent_; }

  void addEvent(const platform::Dictionary& event, bool isImplicit);
  void addEventsFromAppEventState(const PZAppEventsState& other);
  bool isCompatibleWithTokenString(const std::optional<std::string>& tokenString,
                                   const std::optional<std::string>& appID) const;
  bool isCompatibleWithAppEventsState(const PZAppEventsState& other) const;
  std::string JSONStringForEvents(bool includeImplicitEvents) const;

  // The archived fields ("appID", "tokenString", "numSkipped", "events"); the explicit mark is not kept.
  platform::Dictionary archivedFields() const;
  static std::optional<PZAppEventsState> fromArchivedFields(const platform::Dictionary& fields);

 private:
  platform::Array events_;
  bool containsExplicitEvent_ = false;
  std::uint64_t numSkipped_ = 0;
  std::optional<std::string> tokenString_;
  std::optional<std::string> appID_;
};

}  // namespace platformkit
