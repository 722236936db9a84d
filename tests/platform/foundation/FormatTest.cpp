/*
 * formatString fills printf-style conversions from a vector of Values; %@ prints a description, a
 * missing argument prints (null), true prints as 1, and a lone trailing % is kept.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Format.h"

namespace platform {
namespace {

TEST(FormatTest, ConversionsTakeDynamicValues) {
  struct Case {
    const char* format;
    std::vector<Value> arguments;
    const char* expected;
  };
  const Case cases[] = {
      {"[%@]: %@", {"Error", "text"}, "[Error]: text"},
      {"%@ (Code: %ld, Version: %@)", {"bad", 101, "1.11.0"}, "bad (Code: 101, Version: 1.11.0)"},
      {"%02x%02x", {10, 255}, "0aff"},
      {"%d%%", {true}, "1%"},
      {"%.2f|%5d|%-3s|", {1.005, 42, "ab"}, "1.00|   42|ab |"},
      {"%@ and %@", {"one"}, "one and (null)"},
      {"%lu items", {3ULL}, "3 items"},
      {"trailing %", {}, "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatString(c.format, c.arguments), c.expected) << c.format;
}

}  // namespace
}  // namespace platform
