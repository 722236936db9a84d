/*
 * Holds a latitude and longitude in degrees and measures great-circle distance with the haversine
 * formula. distanceInRadiansTo computes the central angle, and the mile and kilometre versions
 * scale it by a mean earth radius. The setters and geoPointWithLatitude range-check each
 * coordinate. geoPointWithDictionary, copy and the coder path write the fields directly.
 * encodeIntoDictionary gives the tagged form that geoPointWithDictionary reads back, and isEqual
 * and hash both work from the two doubles as they are stored.
 */
#include "client/object/KMGeoPoint.h"

#include <cmath>
#include <cstdio>

#include "client/runtime/KMInternalUtils.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

using platform::Exception;

namespace {

// π/180; multiplying degrees by it gives radians.
constexpr double kDegreesToRadians = 0.017453292519943295;
// Mean earth radii: a central angle in radians times one of these gives the arc length in that
// unit.
constexpr double kEarthRadiusMiles = 3958.8;
constexpr double kEarthRadiusKilometers = 6371.0;

// Reads one coordinate for geoPointWithDictionary. A value that is not a number raises
// kInvalidArgument with the value formatted into the message. No range check is made, so
// out-of-range numbers are stored as given.
double member(const platform::Dictionary& dictionary, const char* key, const char* message) {
  const platform::Value& value = dictionary[key];
  if (!value.number()) Exception::raise(Exception::kInvalidArgument, platform::format(message, value));
  return value.number()->doubleValue();
}

}  // namespace

std::shared_ptr<KMGeoPoint> KMGeoPoint::geoPoint() {
  return std::make_shared<KMGeoPoint>(Passkey{});
}

std::shared_ptr<KMGeoPoint> KMGeoPoint::geoPointWithLatitude(double latitude, double longitude) {
  auto point = geoPoint();
  point->setLatitude(latitude);
  point->setLongitude(longitude);
  return point;
}

std::shared_ptr<KMGeoPoint> KMGeoPoint::geoPointWithDictionary(const platform::Dictionary& dictionary) {
  auto point = geoPoint();
  point->latitude_ = member(dictionary, "latitude", "Invalid latitude type passed: %@");
  point->longitude_ = member(dictionary, "longitude", "Invalid longitude type passed: %@");
  return point;
}

void KMGeoPoint::setLatitude(double latitude) {
  // Written as a negated in-range test so that NaN, for which both comparisons are false, is
  // refused as well.
  if (!(latitude >= -90.0 && latitude <= 90.0))
    Exception::raise(Exception::kInvalidArgument,
                     platform::format("`latitude` is out of range [-90.0, 90.0]: %f", latitude));
  latitude_ = latitude;
}

void KMGeoPoint::setLongitude(double longitude) {
  // Same NaN-refusing form as setLatitude.
  if (!(longitude >= -180.0 && longitude <= 180.0))
    Exception::raise(Exception::kInvalidArgument,
                     platform::format("`longitude` is out of range [-180.0, 180.0]: %f", longitude));
  longitude_ = longitude;
}

// Haversine: a = sin²(Δlat/2) + cos(lat1)·cos(lat2)·sin²(Δlon/2), and the distance is 2·asin(√a).
// Example: from (0,0) to (0,90), s1 = 0 and s2² = 0.5, so a = 0.5 and 2·asin(0.7071) = π/2 ≈
// 1.5708 radians, about 10007.5 km.
double KMGeoPoint::distanceInRadiansTo(const KMGeoPoint& point) const {
  const double lat1 = latitude_ * kDegreesToRadians;
  const double lat2 = point.latitude_ * kDegreesToRadians;
  const double s1 = std::sin((lat1 - lat2) / 2);
  const double s2 = std::sin((longitude_ * kDegreesToRadians - point.longitude_ * kDegreesToRadians) / 2);
  // Rounding can push a slightly above 1 for nearly antipodal points; clamping keeps the argument
  // of asin inside its domain.
  const double a = std::min(1.0, s1 * s1 + s2 * s2 * std::cos(lat1) * std::cos(lat2));
  return 2 * std::asin(std::sqrt(a));
}

double KMGeoPoint::distanceInMilesTo(const KMGeoPoint& point) const {
  return distanceInRadiansTo(point) * kEarthRadiusMiles;
}

double KMGeoPoint::distanceInKilometersTo(const KMGeoPoint& point) const {
  return distanceInRadiansTo(point) * kEarthRadiusKilometers;
}

platform::Dictionary KMGeoPoint::encodeIntoDictionary() const {
  // The __type tag marks the dictionary as a geo point; latitude and longitude are the keys
  // geoPointWithDictionary reads.
  return platform::Dictionary{{"__type", "GeoPoint"}, {"latitude", latitude_}, {"longitude", longitude_}};
}

std::shared_ptr<KMGeoPoint> KMGeoPoint::copy() const {
  // Copies the fields without the setters, so a value taken unchecked from a dictionary is carried
  // over as it is.
  auto point = geoPoint();
  point->latitude_ = latitude_;
  point->longitude_ = longitude_;
  return point;
}

bool KMGeoPoint::isEqual(const platform::Object& other) const {
  const auto* point = dynamic_cast<const KMGeoPoint*>(&other);
  // Exact double comparison; an argument that is not a KMGeoPoint is unequal.
  return point && point->latitude_ == latitude_ && point->longitude_ == longitude_;
}

std::size_t KMGeoPoint::hash() const {
  return static_cast<std::size_t>(KMHashOfDoublePair(latitude_, longitude_));
}

std::string KMGeoPoint::description() const {
  char text[128];
  std::snprintf(text, sizeof text, "<KMGeoPoint: %p, latitude: %f, longitude: %f>",
                static_cast<const void*>(this), latitude_, longitude_);
  return text;
}
