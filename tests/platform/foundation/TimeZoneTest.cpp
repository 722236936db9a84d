/*
 * systemTimeZoneName keeps the zone read from TZ until resetSystemTimeZone runs; the test saves TZ
 * and restores it, then resets once more so later tests see the original zone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/foundation/TimeZone.h"

namespace platform {
namespace {

TEST(TimeZoneTest, KeepsTheDetectedZoneUntilReset) {
  const char* previous = std::getenv("TZ");
  const std::string saved = previous ? previous : "";
  ::setenv("TZ", "America/Chicago", 1);
  TimeZone::resetSystemTimeZone();
  EXPECT_EQ(TimeZone::systemTimeZoneName(), "America/Chicago");
  ::setenv("TZ", "Australia/Sydney", 1);
  // Changing TZ alone does not change the cached name.
  EXPECT_EQ(TimeZone::systemTimeZoneName(), "America/Chicago");
  TimeZone::resetSystemTimeZone();
  EXPECT_EQ(TimeZone::systemTimeZoneName(), "Australia/Sydney");
  previous ? ::setenv("TZ", saved.c_str(), 1) : ::unsetenv("TZ");
  TimeZone::resetSystemTimeZone();
}

}  // namespace
}  // namespace platform
