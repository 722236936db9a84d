/*
 * Tests KMGeoPoint: range checks at construction, great-circle distances, and value equality
 * across copies, dictionary round trips and keyed-archive round trips.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ObjectTestSupport.h"
#include "client/object/KMGeoPoint.h"
#include "platform/foundation/KeyedArchiver.h"

namespace {

using objecttest::reasonOf;

// The bounds are inclusive. The reason prints the rejected value with six decimals. NaN is
// rejected as well, but only a non-empty reason is checked for it.
TEST(KMGeoPointTest, RangesIncludeTheirEnds) {
  EXPECT_NO_THROW(KMGeoPoint::geoPointWithLatitude(90.0, 180.0));
  EXPECT_NO_THROW(KMGeoPoint::geoPointWithLatitude(-90.0, -180.0));
  EXPECT_EQ(reasonOf([] { KMGeoPoint::geoPointWithLatitude(90.000001, 0); }),
            "`latitude` is out of range [-90.0, 90.0]: 90.000001");
  EXPECT_EQ(reasonOf([] { KMGeoPoint::geoPointWithLatitude(0, -180.5); }),
            "`longitude` is out of range [-180.0, 180.0]: -180.500000");
  EXPECT_NE(reasonOf([] { KMGeoPoint::geoPointWithLatitude(std::nan(""), 0); }), "");
}

TEST(KMGeoPointTest, DistancesAlongTheGreatCircle) {
  const auto origin = KMGeoPoint::geoPoint();
  const auto antipode = KMGeoPoint::geoPointWithLatitude(0, 180);
  EXPECT_DOUBLE_EQ(origin->distanceInRadiansTo(*origin), 0);
  // Longitude 180 on the equator is half a great circle from the origin, so π radians. The mile
  // and kilometre figures are π times radii of about 3958.8 and 6371.0.
  EXPECT_DOUBLE_EQ(origin->distanceInRadiansTo(*antipode), M_PI);
  EXPECT_NEAR(origin->distanceInMilesTo(*antipode), 12436.94, 0.01);
  EXPECT_NEAR(origin->distanceInKilometersTo(*antipode), 20015.09, 0.01);
}

TEST(KMGeoPointTest, EqualPointsAreEqualValues) {
  const auto point = KMGeoPoint::geoPointWithLatitude(1.25, 2.5);
  const auto copy = point->copy();
  EXPECT_TRUE(point->isEqual(*copy));
  EXPECT_EQ(point->hash(), copy->hash());
  EXPECT_FALSE(point->isEqual(*KMGeoPoint::geoPoint()));
  EXPECT_TRUE(KMGeoPoint::geoPointWithDictionary(point->encodeIntoDictionary())->isEqual(*point));
  // The dictionary from encodeWithCoder is archived to bytes. ASSERT guards the dereference of the
  // result.
  const auto bytes = platform::KeyedArchiver::archivedDataWithRootObject(point->encodeWithCoder());
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(
      KMGeoPoint::geoPointWithCoder(*platform::KeyedArchiver::unarchiveObjectWithData(*bytes).dictionary())
          ->isEqual(*point));
  EXPECT_NE(point->description().find("latitude: 1.250000, longitude: 2.500000>"), std::string::npos);
  // A dictionary without longitude raises, and "(null)" stands for the missing value's type.
  EXPECT_EQ(reasonOf([] {
              KMGeoPoint::geoPointWithDictionary({{"latitude", 1}});
            }),
            "Invalid longitude type passed: (null)");
}

}  // namespace
