/*
 * Round-trips Values through KeyedArchiver, checking that value, type and number kind all survive.
 * A GeoPoint anywhere in a value stops archiving and gives an empty result. Byte sequences that
 * are not a valid archive must throw an invalid-argument Exception.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/Exception.h"
#include "platform/foundation/KeyedArchiver.h"

namespace platform {
namespace {

// A value that cannot be archived comes back as a marker string, so the comparison fails instead
// of dereferencing an empty optional.
Value roundTrip(const Value& value) {
  const auto data = KeyedArchiver::archivedDataWithRootObject(value);
  if (!data) return Value("<not archived>");
  return KeyedArchiver::unarchiveObjectWithData(*data);
}

TEST(KeyedArchiverTest, EveryKindComesBackWithItsKind) {
  const Value values[] = {
      Value(),
      Value::null(),
      Value(true),
      Value(static_cast<char>(-5)),
      Value(static_cast<unsigned char>(250)),
      Value(static_cast<short>(-300)),
      Value(static_cast<unsigned short>(60000)),
      Value(-7),
      Value(4000000000u),
      Value(std::numeric_limits<long long>::min()),
      Value(std::numeric_limits<unsigned long long>::max()),
      Value(1.5f),
      Value(-0.1),
      Value(""),
      Value("text with \0 inside and ünïcode"),
      Value(Date(-1234567)),
      Value(Data{0, 1, 255}),
      Value(Array{1, "two", Value::null(), Array{}}),
      Value(Dictionary{{"z", 1}, {"a", Dictionary{{"inner", Data{}}}}, {"", false}}),
  };
  for (const auto& value : values) {
    const auto back = roundTrip(value);
    EXPECT_EQ(back, value) << value.description();
    EXPECT_EQ(back.type(), value.type()) << value.description();
    // The kind is checked apart from equality, so a number that comes back with a different width
    // or signedness fails.
    if (value.number()) {
      ASSERT_TRUE(back.number());
      EXPECT_EQ(back.number()->kind(), value.number()->kind()) << value.description();
    }
  }
  // Insertion order is part of a dictionary.
  const auto back = roundTrip(Value(Dictionary{{"z", 1}, {"a", 2}}));
  // Keys come back in insertion order, "z" before "a", not sorted.
  EXPECT_EQ(back.dictionary()->keys(), (std::vector<std::string>{"z", "a"}));
}

TEST(KeyedArchiverTest, ObjectsAndGeoPointsHaveNoArchivedForm) {
  EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(GeoPoint{1, 2})));
  // A GeoPoint nested inside an array blocks archiving as well.
  EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObject(Value(Array{1, Value(GeoPoint{})})));
}

TEST(KeyedArchiverTest, BytesThatAreNoArchiveRaise) {
  // A valid archive of ["abc", 1] is the base for the truncated and trailing-byte cases.
  auto good = *KeyedArchiver::archivedDataWithRootObject(Value(Array{"abc", 1}));
  Data truncated(good.begin(), good.end() - 1);
  Data trailing = good;
  trailing.push_back(0);
  Data hugeLength = *KeyedArchiver::archivedDataWithRootObject(Value("abc"));
  // Overwriting this byte makes the declared length far exceed the bytes that follow.
  hugeLength[6] = 0xFF;  // the string's length
  Data deep = {'T', 'V', 'K', 'A', 1};
  // This builds a hundred thousand nested one-element arrays with no innermost value; reading it
  // must throw instead of exhausting the stack.
  for (int i = 0; i < 100000; ++i) {
    deep.push_back(6);  // an array of one
    deep.insert(deep.end(), {1, 0, 0, 0, 0, 0, 0, 0});
  }
  // The cases are empty input, wrong leading bytes, a missing last byte, an extra last byte, an
  // overlong string length, very deep nesting, and a short sequence after the same leading bytes
  // as deep.
  const Data cases[] = {{},   {'n', 'o', 'p', 'e', 1, 0}, truncated, trailing, hugeLength,
                        deep, {'T', 'V', 'K', 'A', 1, 99}};
  for (const auto& data : cases) {
    try {
      KeyedArchiver::unarchiveObjectWithData(data);
      ADD_FAILURE() << "no exception for " << data.size() << " bytes";
    } catch (const Exception& exception) {
      EXPECT_EQ(exception.name(), Exception::kInvalidArgument);
    }
  }
}

}  // namespace
}  // namespace platform
