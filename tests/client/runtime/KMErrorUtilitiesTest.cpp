/*
 * Checks how KMErrorUtilities turns a server result dictionary into an error, and when it logs.
 * The fixture lowers the shared logger to warnings, captures every log line in lines_, and
 * restores both in TearDown.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KMLogger.h"
#include "platform/foundation/Log.h"

namespace {

class KMErrorUtilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousLevel_ = KMLogger::sharedLogger()->logLevel();
    KMLogger::sharedLogger()->setLogLevel(KMLoggingLevelWarning);
    // The sink appends to this fixture, so it has to be replaced before the fixture goes away,
    // which TearDown does.
    previousSink_ = platform::setLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    platform::setLogSink(previousSink_);
    KMLogger::sharedLogger()->setLogLevel(previousLevel_);
  }

  std::vector<std::string> lines_;
  platform::LogSink previousSink_;
  uint8_t previousLevel_ = 0;
};

TEST_F(KMErrorUtilitiesTest, ErrorFromResultKeepsTheResultAndLogsIt) {
  const platform::Dictionary result{{"code", 101}, {"error", "Invalid login credentials."}};
  // With the default arguments the error is logged, and the line carries the message, the code and
  // a version.
  const auto error = KMErrorUtilities::errorFromResult(result);
  EXPECT_EQ(error->domain(), "Kumo");
  EXPECT_EQ(error->code(), 101);
  EXPECT_EQ(error->userInfo()["code"], platform::Value(101));
  EXPECT_EQ(error->userInfo()["error"], platform::Value("Invalid login credentials."));
  EXPECT_EQ(error->localizedDescription(), "Invalid login credentials.");
  EXPECT_EQ(lines_,
            (std::vector<std::string>{"[Error]: Invalid login credentials. (Code: 101, Version: 1.11.0)"}));
}

TEST_F(KMErrorUtilitiesTest, ErrorWithCodeIsTheErrorOfItsResult) {
  // Passing false suppresses logging, and building from a code and message equals building from
  // the matching result dictionary.
  const auto error = KMErrorUtilities::errorWithCode(100, "The network failed.", false);
  EXPECT_EQ(*error,
            *KMErrorUtilities::errorFromResult({{"code", 100}, {"error", "The network failed."}}, false));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(KMErrorUtilitiesTest, ResultWithoutMessageGivesNoLocalizedDescription) {
  const platform::Dictionary result{{"code", 141}, {"temporary", false}};
  const auto error = KMErrorUtilities::errorFromResult(result, false);
  EXPECT_EQ(error->code(), 141);
  EXPECT_EQ(error->userInfo(), result);
  // With no "error" entry, the user info is the result unchanged and gains no localized
  // description key.
  EXPECT_FALSE(error->userInfo().contains(platform::Error::kLocalizedDescriptionKey));
}

}  // namespace
