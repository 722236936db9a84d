#pragma once

#include <string>

namespace platform {

// The system's time zone as the platform kept it: detected once, then cached until reset.
class TimeZone {
 public:
  // The zone's identifier, such as "Europe/Paris"; "UTC" when the system names none.
  static std::string systemTimeZoneName();
  // Makes the next read detect the zone again, so a change of the system's zone is seen.
  static void resetSystemTimeZone();
};

}  // namespace platform
