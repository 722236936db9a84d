#pragma once

#include <memory>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

// A latitude and longitude in degrees that an object's key can hold, with great-circle distances and its
// {"__type": "GeoPoint"} form. Equal points are equal values.
class KMGeoPoint : public platform::Object, public std::enable_shared_from_this<KMGeoPoint> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  explicit KMGeoPoint(Passkey) {}

  static std::shared_ptr<KMGeoPoint> geoPoint();
  // Through the setters, so the ranges hold.
  static std::shared_ptr<KMGeoPoint> geoPointWithLatitude(double latitude, double longitude);
  // Raises NSInvalidArgumentException "Invalid latitude type passed: %@" (or longitude) for a missing or
  // non-number member; the values are taken as they are.
  static std::shared_ptr<KMGeoPoint> geoPointWithDictionary(const platform::Dictionary& dictionary);

  double latitude() const { return latitude_; }
  double longitude() const { return longitude_; }
  // Outside [-90, 90] (or NaN) raises NSInvalidArgumentException.
  void setLatitude(double latitude);
  // Outside [-180, 180] (or NaN) raises NSInvalidArgumentException.
  void setLongitude(double longitude);

  double distanceInRadiansTo(const KMGeoPoint& point) const;
  double distanceInMilesTo(const KMGeoPoint& point) const;
  double distanceInKilometersTo(const KMGeoPoint& point) const;

  platform::Dictionary encodeIntoDictionary() const;
  // The keyed entries of the archived form (those of the JSON form), and the point read back from them.
  platform::Dictionary encodeWithCoder() const { return encodeIntoDictionary(); }
  static std::shared_ptr<KMGeoPoint> geoPointWithCoder(const platform::Dictionary& entries) {
    return geoPointWithDictionary(entries);
  }
  std::shared_ptr<KMGeoPoint> copy() const;

  bool isEqual(const platform::Object& other) const override;
  std::size_t hash() const override;
  std::string description() const override;

 private:
  double latitude_ = 0;
  double longitude_ = 0;
};
