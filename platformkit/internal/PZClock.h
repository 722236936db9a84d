#pragma once

#include <functional>

#include "platform/foundation/Value.h"

// The one place the kit reads the wall clock: stored timestamps (configuration age, token refresh dates,
// profile age) are dates, so tests move this clock instead of waiting an hour or a day.
namespace platformkit {

class PZClock {
 public:
  static platform::Date now();
  // Replaces the clock; an empty function puts the system's back. Returns the one it replaces.
  static std::function<platform::Date()> setNow(std::function<platform::Date()> now);
  // The date the platform calls the distant future / past.
  static platform::Date distantFuture();
  static platform::Date distantPast();
};

}  // namespace platformkit
