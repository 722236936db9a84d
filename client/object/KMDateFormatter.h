#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

// The client's one date text form, "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC. Pure arithmetic that reproduces the
// calendar and rounding of SQLite's strftime, so formatting needs no lock and no database.
class KMDateFormatter {
 public:
  static std::shared_ptr<KMDateFormatter> sharedFormatter();

  // The precise text of the date, or nothing for an instant outside the calendar's years.
  std::optional<std::string> preciseStringFromDate(const platform::Date& date) const;
  // The instant the text names, to the millisecond, or nothing when the text is not a date.
  std::optional<platform::Date> dateFromString(std::string_view string) const;
};
