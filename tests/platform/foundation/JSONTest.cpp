/*
 * Tests JSON::parse and JSON::write. Each number keeps a kind that depends on its literal.
 * Dictionaries keep their key order through a round trip. Malformed text gives nil with Cocoa
 * error 3840, and nesting is limited to JSON::kMaximumDepth. Writing values that JSON cannot hold
 * throws an invalid-argument Exception that names the type.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/foundation/Exception.h"
#include "platform/foundation/JSON.h"

namespace platform {
namespace {

TEST(JSONTest, NumbersReadWithTheKindOfTheirLiteral) {
  // Integers that fit long long are LongLong. 9223372036854775808 is one above the long long
  // maximum, so it is ULongLong, and 18446744073709551616 is one above the unsigned maximum, so it
  // is Double. Fractions and exponents are always Double.
  const struct {
    const char* text;
    Number::Kind kind;
  } cases[] = {
      {"true", Number::Kind::Bool},
      {"false", Number::Kind::Bool},
      {"0", Number::Kind::LongLong},
      {"-5", Number::Kind::LongLong},
      {"4294967296", Number::Kind::LongLong},
      {"9223372036854775807", Number::Kind::LongLong},
      {"9223372036854775808", Number::Kind::ULongLong},
      {"18446744073709551616", Number::Kind::Double},
      {"1.5", Number::Kind::Double},
      {"1e2", Number::Kind::Double},
  };
  for (const auto& c : cases) {
    const Value value = JSON::parse(c.text);
    ASSERT_TRUE(value.isNumber()) << c.text;
    EXPECT_EQ(value.number()->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(JSON::parse("9223372036854775808").number()->unsignedLongLongValue(), 9223372036854775808ULL);
  // 0.1 must parse to exactly the same double as the C++ literal.
  EXPECT_EQ(JSON::parse("0.1").doubleValue(), 0.1);
}

TEST(JSONTest, ContainersKeepKeyOrderThroughARoundTrip) {
  const std::string text = R"({"z":[1,true,null,"s",{"y":2.5,"b":[]}],"a":{},"m":"\"\\\n\u00e9"})";
  const Value value = JSON::parse(text);
  ASSERT_TRUE(value.isDictionary());
  EXPECT_EQ(value.dictionary()->keys(), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_EQ(*(*value.dictionary())["m"].string(), "\"\\\n\xC3\xA9");
  EXPECT_TRUE((*(*value.dictionary())["z"].array())[2].isNull());
  // The writer emits é as raw UTF-8 but keeps the quote, backslash and newline escaped.
  EXPECT_EQ(JSON::write(value), R"({"z":[1,true,null,"s",{"y":2.5,"b":[]}],"a":{},"m":"\"\\\n)"
                                "\xC3\xA9\"}");
}

TEST(JSONTest, MalformedTextGivesNilAndTheCocoaError) {
  // The cases cover empty input, unclosed containers, a trailing comma, a missing colon, a cut-off
  // literal, trailing text, single quotes and an invalid UTF-8 byte inside a string.
  for (const char* text : {"", "{", "[1,]", R"({"a" 1})", "nul", "[1] x", "'a'", "\"\xFF\""}) {
    Error error;
    EXPECT_TRUE(JSON::parse(text, &error).isNil()) << text;
    EXPECT_EQ(error.domain(), "NSCocoaErrorDomain") << text;
    EXPECT_EQ(error.code(), 3840) << text;
  }
  // Without an error pointer, malformed text still gives nil.
  EXPECT_TRUE(JSON::parse("{").isNil());
}

TEST(JSONTest, NestingBeyondTheLimitIsMalformedRatherThanAStackOverflow) {
  const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly kMaximumDepth levels parse; a million levels are rejected with the malformed code
  // instead of recursing that deep.
  EXPECT_TRUE(JSON::parse(nested(JSON::kMaximumDepth)).array());
  Error error;
  EXPECT_TRUE(JSON::parse(nested(1'000'000), &error).isNil());
  EXPECT_EQ(error.code(), JSON::kErrorCodeMalformed);
}

TEST(JSONTest, NumbersWriteByKindInTheirShortestForm) {
  // Each number is written in the shortest form for its kind: 0.1f as 0.1, 1.0 as 1, and the char
  // 'a' as its code 97.
  EXPECT_EQ(JSON::write(Array{true, false, 0.1f, 0.1, 1.0, -7, 18446744073709551615ULL, 'a'}),
            "[true,false,0.1,0.1,1,-7,18446744073709551615,97]");
}

TEST(JSONTest, ValuesJSONCannotHoldRaise) {
  const struct {
    Value value;
    const char* reason;
  } cases[] = {
      {Value(), "Invalid type in JSON write (nil)"},
      {Date(5), "Invalid type in JSON write (Date)"},
      {Data{1, 2}, "Invalid type in JSON write (Data)"},
      {GeoPoint{1, 2}, "Invalid type in JSON write (GeoPoint)"},
      {std::make_shared<Error>("Kumo", 1), "Invalid type in JSON write (Error)"},
      {Array{1, Dictionary{{"a", Date(1)}}}, "Invalid type in JSON write (Date)"},
      {std::numeric_limits<double>::quiet_NaN(), "Invalid number value (NaN) in JSON write"},
      {std::numeric_limits<float>::infinity(), "Invalid number value (infinite) in JSON write"},
  };
  for (const auto& c : cases) {
    try {
      JSON::write(c.value);
      // This is reached only when write did not throw.
      ADD_FAILURE() << c.reason;
    } catch (const Exception& exception) {
      EXPECT_EQ(exception.name(), Exception::kInvalidArgument);
      EXPECT_EQ(exception.reason(), c.reason);
    }
  }
}

}  // namespace
}  // namespace platform
