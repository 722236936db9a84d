/*
 * A default UUID is a random version-4 identifier printed in upper case; one built from bytes
 * prints them in order with dashes after bytes 4, 6, 8 and 10.
 */
#include <gtest/gtest.h>

#include <regex>

#include "platform/foundation/UUID.h"

namespace platform {
namespace {

TEST(UUIDTest, RandomIdentifiersAreVersionFourInUpperCase) {
  // The third group must begin with 4, the version, and the fourth with 8 to B, the variant.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  const UUID first;
  const UUID second;
  EXPECT_TRUE(std::regex_match(first.UUIDString(), form)) << first.UUIDString();
  EXPECT_NE(first, second);
  EXPECT_NE(first.UUIDString(), second.UUIDString());
}

TEST(UUIDTest, TextFormShowsTheBytesInOrder) {
  const UUID uuid(UUID::Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76,
                              0x54, 0x32, 0x10});
  EXPECT_EQ(uuid.UUIDString(), "01234567-89AB-CDEF-FEDC-BA9876543210");
}

}  // namespace
}  // namespace platform
