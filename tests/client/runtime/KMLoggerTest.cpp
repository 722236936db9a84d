/*
 * Checks which levels KMLogger writes, how a line is laid out, the names of levels and tags, and
 * the level a new logger starts at. The fixture routes log output into lines_ and puts back the
 * previous sink in TearDown.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/runtime/KMLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace {

class KMLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousSink_ = platform::setLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { platform::setLogSink(previousSink_); }

  std::vector<std::string> lines_;
  platform::LogSink previousSink_;
};

TEST_F(KMLoggerTest, WritesOnlyLevelsUpToItsOwn) {
  const struct {
    uint8_t loggerLevel;
    std::vector<std::string> expected;
  } cases[] = {
      {0, {}},
      {2, {"[Error]: e", "[Warning]: w"}},
      {4, {"[Error]: e", "[Warning]: w", "[Info]: i", "[Debug]: d"}},
  };
  for (const auto& c : cases) {
    // Each case builds a fresh logger and writes one message per level. A message is written when
    // its level is at most the logger's, and level None is never written, so a logger at level 2
    // keeps error and warning.
    lines_.clear();
    KMLogger logger;
    logger.setLogLevel(c.loggerLevel);
    logger.logMessageWithLevel(KMLoggingLevelNone, KMLoggingTagCommon, "none");
    logger.logMessageWithLevel(KMLoggingLevelError, KMLoggingTagCommon, "e");
    logger.logMessageWithLevel(KMLoggingLevelWarning, KMLoggingTagCommon, "w");
    logger.logMessageWithLevel(KMLoggingLevelInfo, KMLoggingTagCommon, "i");
    logger.logMessageWithLevel(KMLoggingLevelDebug, KMLoggingTagCommon, "d");
    EXPECT_EQ(lines_, c.expected) << int(c.loggerLevel);
  }
}

TEST_F(KMLoggerTest, LineCarriesLevelTagAndFormattedMessage) {
  KMLogger logger;
  logger.setLogLevel(KMLoggingLevelDebug);
  // A known tag adds its name in brackets after the level. The common tag and the unknown tag 7
  // add nothing, and %% prints a single percent sign.
  logger.logMessageWithLevel(KMLoggingLevelWarning, KMLoggingTagCrashReporting, "%@ crashed %d times", "app",
                             3);
  logger.logMessageWithLevel(KMLoggingLevelInfo, static_cast<KMLoggingTag>(7), "100%% %@", "done");
  EXPECT_EQ(lines_, (std::vector<std::string>{"[Warning][Crash Reporting]: app crashed 3 times",
                                              "[Info]: 100% done"}));
}

TEST_F(KMLoggerTest, NamesOfLevelsAndTags) {
  // Only levels 1 to 4 have names, so 0 and 5 give none. Tag 100 is named Crash Reporting, while 0
  // and 7 have no name.
  EXPECT_EQ(KMLogger::_descriptionForLogLevel(0), std::nullopt);
  EXPECT_EQ(KMLogger::_descriptionForLogLevel(1), "Error");
  EXPECT_EQ(KMLogger::_descriptionForLogLevel(4), "Debug");
  EXPECT_EQ(KMLogger::_descriptionForLogLevel(5), std::nullopt);
  EXPECT_EQ(KMLogger::_descriptionForLoggingTag(100), "Crash Reporting");
  EXPECT_EQ(KMLogger::_descriptionForLoggingTag(0), std::nullopt);
  EXPECT_EQ(KMLogger::_descriptionForLoggingTag(7), std::nullopt);
}

TEST_F(KMLoggerTest, StartsSilentOnlyInAnAppStoreBuild) {
  EXPECT_EQ(KMLogger::sharedLogger(), KMLogger::sharedLogger());
  // Under the test program's own bundle, a new logger starts at warning level.
  EXPECT_EQ(KMLogger().logLevel(), KMLoggingLevelWarning);

  // A main bundle at a folder that does not exist is treated as an app-store build, so a new
  // logger starts at None. The previous bundle is then restored.
  const auto previous = platform::Bundle::setMainBundle(
      std::make_shared<platform::Bundle>(std::filesystem::temp_directory_path() / "no-such-bundle"));
  EXPECT_EQ(KMLogger().logLevel(), KMLoggingLevelNone);
  platform::Bundle::setMainBundle(previous);
}

}  // namespace
