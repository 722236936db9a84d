// Settings read from the bundle and the logger's behaviours, masking, truncation and its use from threads.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "../support/LogCapture.h"
#include "ZozedFixture.h"
#include "platform/foundation/UserDefaults.h"
#include "platformkit/PZLogger.h"
#include "platformkit/PZSettings.h"

namespace platformkit::testing {
namespace {

class SettingsLoggerTest : public KitTest {};

TEST_F(SettingsLoggerTest, SettingsComeFromTheBundleAndTheDebugBehavioursFollowEachOther) {
  // The expected quality is the float 0.9f widened to double rather than the double 0.9, so this
  // exact comparison only holds if the setting passes through float precision.
  EXPECT_EQ(PZSettings::appID(), std::optional<std::string>(kAppID));
  EXPECT_EQ(PZSettings::JPEGCompressionQuality(), static_cast<double>(0.9f));
  EXPECT_EQ(PZSettings::loggingBehavior(), LoggingBehaviors{"developer_errors"});
  // With only developer_errors enabled, neither debug level is on, so no debug parameter value is
  // produced.
  EXPECT_EQ(PZSettings::zozedAPIDebugParamValue(), std::nullopt);
  PZSettings::enableLoggingBehavior("zozed_api_debug_info");
  // Only the info level was enabled, yet the warning level reports enabled too, so turning on info
  // also turns on warning.
  EXPECT_TRUE(PZSettings::isLoggingBehaviorEnabled("zozed_api_debug_warning"));
  // When both levels are on, the more verbose one, info, is the value reported.
  EXPECT_EQ(PZSettings::zozedAPIDebugParamValue(), std::optional<std::string>("info"));
  PZSettings::disableLoggingBehavior("zozed_api_debug_info");
  // Switching info off leaves warning in effect, so the reported value drops back to warning
  // rather than to nothing.
  EXPECT_EQ(PZSettings::zozedAPIDebugParamValue(), std::optional<std::string>("warning"));
}

TEST_F(SettingsLoggerTest, LimitOnEventAndDataUsageSurvivesALaunch) {
  EXPECT_FALSE(PZSettings::limitEventAndDataUsage());
  PZSettings::setLimitEventAndDataUsage(true);
  // The value must be read back after the simulated relaunch, so it has to be persisted rather
  // than held only in memory.
  simulateLaunch();
  EXPECT_TRUE(PZSettings::limitEventAndDataUsage());
}

TEST_F(SettingsLoggerTest, EntriesOfSwitchedOffBehavioursAreSilentAndLongOnesTruncated) {
  testsupport::LogCapture capture;
  // app_events is not among the enabled behaviours, so this entry must produce no captured line.
  PZLogger::singleShotLogEntry("app_events", "quiet");
  PZLogger off("app_events");
  // A logger built for a switched-off behaviour gets serial number 0 instead of taking a real
  // serial.
  EXPECT_EQ(off.loggerSerialNumber(), 0u);
  // 10000 characters is the limit: an entry of exactly that length is written whole, while one
  // more character makes the next entry cut to 10000 with a TRUNCATED prefix.
  PZLogger::singleShotLogEntry("developer_errors", std::string(10000, 'a'));
  PZLogger::singleShotLogEntry("developer_errors", std::string(10001, 'b'));
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "PZLog: " + std::string(10000, 'a'));
  EXPECT_EQ(lines[1], "PZLog: TRUNCATED: " + std::string(10000, 'b'));
}

TEST_F(SettingsLoggerTest, TwoThreadsLoggingWithMaskingKeepEveryEntryAndSerialWhole) {
  testsupport::LogCapture capture;
  constexpr int kEntries = 500;
  std::vector<std::uint64_t> serials[2];
  const auto work = [&](int thread) {
    for (int i = 0; i < kEntries; ++i) {
      const std::string token = "secret-" + std::to_string(thread) + "-" + std::to_string(i);
      // Each iteration registers a fresh replacement while the other thread is logging, so
      // registration and masking run concurrently.
      PZLogger::registerStringToReplace(token, std::string("ACCESS_TOKEN_REMOVED"));
      // Re-enabling network_requests on every pass makes both threads write settings while their
      // loggers read them.
      PZSettings::enableLoggingBehavior("network_requests");
      PZLogger logger("developer_errors");
      serials[thread].push_back(logger.loggerSerialNumber());
      logger.appendString("token " + token);
      logger.emitToNSLog();
    }
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  // 2 threads × 500 entries = 1000 masked lines, and no raw token may appear in any of them.
  EXPECT_EQ(capture.count("PZLog: token ACCESS_TOKEN_REMOVED"), 2u * kEntries);
  EXPECT_EQ(capture.count("secret-"), 0u);
  std::set<std::uint64_t> unique(serials[0].begin(), serials[0].end());
  unique.insert(serials[1].begin(), serials[1].end());
  // All 1000 serial numbers must be distinct, so serial allocation cannot hand the same number to
  // both threads.
  EXPECT_EQ(unique.size(), 2u * kEntries);
}

}  // namespace
}  // namespace platformkit::testing
