/*
 * Defines how the engine sees stored JSON. kindOf puts each value into a ValueKind, compareValues
 * orders values first by kind rank and then within the kind, and valuesEqual adds structural
 * equality for arrays and dictionaries. Dates come from timestamp-flagged ISO strings or from
 * {"__type": "Date", "iso"} dictionaries and are reduced to microseconds by parseIsoDate, so both
 * forms compare as instants. Field lookup with dotted paths, geo points, great-circle distance and
 * a bounded depth walk complete what the matcher and sorter call.
 */
#include "ValueCompare.h"

#include <chrono>
#include <cmath>
#include <numbers>

namespace devserver {

namespace {

bool hasType(const rapidjson::Value& value, std::string_view type) {
  if (!value.IsObject()) return false;
  const auto found = value.FindMember("__type");
  return found != value.MemberEnd() && found->value.IsString() && stringOf(found->value) == type;
}

const rapidjson::Value* stringMember(const rapidjson::Value& object, const char* name) {
  const auto found = object.FindMember(name);
  return found != object.MemberEnd() && found->value.IsString() ? &found->value : nullptr;
}

// Only a string on a timestamp key or a Date dictionary can be a date. An unparseable iso gives
// nullopt, so kindOf then classifies the value as String or Other.
std::optional<int64_t> dateOf(const TypedValue& typed) {
  const rapidjson::Value& value = *typed.value;
  if (typed.timestamp && value.IsString()) return parseIsoDate(stringOf(value));
  if (!hasType(value, "Date")) return std::nullopt;
  const rapidjson::Value* iso = stringMember(value, "iso");
  return iso ? parseIsoDate(stringOf(*iso)) : std::nullopt;
}

// Two integers that fit int64, or two that fit uint64, compare exactly. Any other pair goes
// through doubles, so 3 and 3.0 are equivalent.
std::weak_ordering compareNumbers(const rapidjson::Value& a, const rapidjson::Value& b) {
  if (a.IsInt64() && b.IsInt64()) return a.GetInt64() <=> b.GetInt64();
  if (a.IsUint64() && b.IsUint64()) return a.GetUint64() <=> b.GetUint64();
  const double x = a.GetDouble();
  const double y = b.GetDouble();
  if (x < y) return std::weak_ordering::less;
  if (x > y) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

std::weak_ordering compareStrings(std::string_view a, std::string_view b) {
  // char_traits compares as unsigned bytes, and UTF-8 byte order is code point order.
  const int result = a.compare(b);
  if (result < 0) return std::weak_ordering::less;
  if (result > 0) return std::weak_ordering::greater;
  return std::weak_ordering::equivalent;
}

// Numbers are checked before the type test so that an integer and an equal double count as equal.
bool jsonEqual(const rapidjson::Value& a, const rapidjson::Value& b) {
  if (a.IsNumber() && b.IsNumber()) return compareNumbers(a, b) == 0;
  if (a.GetType() != b.GetType()) return false;
  if (a.IsString()) return stringOf(a) == stringOf(b);
  if (a.IsArray()) {
    if (a.Size() != b.Size()) return false;
    for (rapidjson::SizeType i = 0; i < a.Size(); ++i) {
      if (!jsonEqual(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.IsObject()) {
    // With equal member counts, finding every member of `a` in `b` makes key order irrelevant:
    // {"a":1,"b":2} equals {"b":2,"a":1}.
    if (a.MemberCount() != b.MemberCount()) return false;
    for (const auto& member : a.GetObject()) {
      const auto other = b.FindMember(member.name);
      if (other == b.MemberEnd() || !jsonEqual(member.value, other->value)) return false;
    }
    return true;
  }
  return a == b;  // null and booleans
}

// A position past the end gives nullopt. This is what lets parseIsoDate index fixed positions
// afterwards without reading out of range.
std::optional<int> digits(std::string_view text, size_t position, size_t count) {
  if (position + count > text.size()) return std::nullopt;
  int result = 0;
  for (size_t i = position; i < position + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    result = result * 10 + (text[i] - '0');
  }
  return result;
}

// Microseconds of a fraction of a second written after the dot; more than six digits are cut.
std::optional<int64_t> fractionMicros(std::string_view fraction) {
  if (fraction.empty()) return std::nullopt;
  int64_t micros = 0;
  for (size_t i = 0; i < fraction.size(); ++i) {
    if (fraction[i] < '0' || fraction[i] > '9') return std::nullopt;
    if (i < 6) micros = micros * 10 + (fraction[i] - '0');
  }
  // Short fractions are scaled up, so "5" becomes 500000 and "123" becomes 123000.
  for (size_t i = fraction.size(); i < 6; ++i) micros *= 10;
  return micros;
}

}  // namespace

// The caller must pass a string. The stored length is used, so embedded NULs are kept.
std::string_view stringOf(const rapidjson::Value& string) {
  return {string.GetString(), string.GetStringLength()};
}

// The order of checks matters. Numbers are tested before dates, and dates before strings, so a
// timestamp ISO string counts as Date. A malformed one stays String. A dictionary whose __type is
// "Object" is Other here, although pointerIdentity accepts it.
ValueKind kindOf(const TypedValue& typed) {
  if (typed.value == nullptr || typed.value->IsNull()) return ValueKind::Null;
  const rapidjson::Value& value = *typed.value;
  if (value.IsBool()) return ValueKind::Boolean;
  if (value.IsNumber()) return ValueKind::Number;
  if (dateOf(typed)) return ValueKind::Date;
  if (value.IsString()) return ValueKind::String;
  if (hasType(value, "Pointer") && !pointerIdentity(value).empty()) return ValueKind::Pointer;
  return ValueKind::Other;
}

std::weak_ordering compareValues(const TypedValue& a, const TypedValue& b) {
  const ValueKind kind = kindOf(a);
  // Different kinds order by their enum rank, so Null sorts before Boolean, and so on up to Other.
  if (kind != kindOf(b)) return kind <=> kindOf(b);
  switch (kind) {
    case ValueKind::Boolean:
      return a.value->GetBool() <=> b.value->GetBool();
    case ValueKind::Number:
      return compareNumbers(*a.value, *b.value);
    case ValueKind::String:
      return compareStrings(stringOf(*a.value), stringOf(*b.value));
    case ValueKind::Date:
      return *dateOf(a) <=> *dateOf(b);
    case ValueKind::Pointer:
      return compareStrings(pointerIdentity(*a.value), pointerIdentity(*b.value));
    // Nulls tie with each other, as do arrays and dictionaries, leaving the order to the caller's
    // tie-breakers.
    case ValueKind::Null:
    case ValueKind::Other:
      break;
  }
  return std::weak_ordering::equivalent;
}

bool valuesEqual(const TypedValue& a, const TypedValue& b) {
  // Two Other values compare structurally, since compareValues would call any two of them
  // equivalent. For every other pair, a missing field and JSON null are both Null and so compare
  // equal.
  if (kindOf(a) == ValueKind::Other && kindOf(b) == ValueKind::Other) return jsonEqual(*a.value, *b.value);
  return compareValues(a, b) == 0;
}

// The whole value is tested first, then each element of an array, one level deep. Elements are
// never flagged as timestamps.
bool valueOrElement(const TypedValue& value, const ValueTest& test) {
  if (test(value)) return true;
  if (value.value == nullptr || !value.value->IsArray()) return false;
  for (const auto& element : value.value->GetArray()) {
    if (test(TypedValue{&element})) return true;
  }
  return false;
}

bool equalsOrContains(const TypedValue& value, const TypedValue& operand) {
  return valueOrElement(value,
                        [&operand](const TypedValue& candidate) { return valuesEqual(candidate, operand); });
}

bool orderedTogether(const TypedValue& a, const TypedValue& b) {
  const ValueKind kind = kindOf(a);
  const bool orderable = kind == ValueKind::Number || kind == ValueKind::String || kind == ValueKind::Date;
  return orderable && kind == kindOf(b);
}

// The layout is fixed-width and the zone must be "Z". Hours above 23, minutes or seconds above 59
// are rejected. year_month_day::ok() rejects impossible days, such as the 30th of February.
std::optional<int64_t> parseIsoDate(std::string_view text) {
  const auto year = digits(text, 0, 4);
  const auto month = digits(text, 5, 2);
  const auto day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2);
  const auto minute = digits(text, 14, 2);
  const auto second = digits(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  if (text.back() != 'Z' || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  int64_t micros = 0;
  // What lies between the seconds and the final "Z". For a string of 20 characters this is empty.
  // A length of 19 never gets here, since its last character must then be both a digit and 'Z'.
  const std::string_view rest = text.substr(19, text.size() - 20);
  if (!rest.empty()) {
    if (rest.front() != '.') return std::nullopt;
    const auto fraction = fractionMicros(rest.substr(1));
    if (!fraction) return std::nullopt;
    micros = *fraction;
  }
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month(*month),
                                         std::chrono::day(*day)};
  if (!date.ok()) return std::nullopt;
  // sys_days counts days from 1970-01-01, negative before it, so earlier dates give negative
  // microseconds.
  const int64_t days = std::chrono::sys_days{date}.time_since_epoch().count();
  const int64_t seconds = days * 86400 + *hour * 3600 + *minute * 60 + *second;
  return seconds * 1'000'000 + micros;
}

// Both coordinates must be numbers, with latitude within ±90 and longitude within ±180; a latitude
// of 91 gives nullopt.
std::optional<GeoPoint> parseGeoPoint(const rapidjson::Value& value) {
  if (!hasType(value, "GeoPoint")) return std::nullopt;
  const auto latitude = value.FindMember("latitude");
  const auto longitude = value.FindMember("longitude");
  if (latitude == value.MemberEnd() || longitude == value.MemberEnd()) return std::nullopt;
  if (!latitude->value.IsNumber() || !longitude->value.IsNumber()) return std::nullopt;
  const GeoPoint point{latitude->value.GetDouble(), longitude->value.GetDouble()};
  if (std::abs(point.latitude) > 90.0 || std::abs(point.longitude) > 180.0) return std::nullopt;
  return point;
}

// The haversine formula gives the angle on a unit sphere. Two points on the equator 180° apart
// give h = 1 and π radians. Clamping h at 1 keeps asin defined when rounding pushes h slightly
// above it.
double distanceInRadians(const GeoPoint& a, const GeoPoint& b) {
  constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
  const double lat1 = a.latitude * kRadiansPerDegree;
  const double lat2 = b.latitude * kRadiansPerDegree;
  const double sinLat = std::sin((lat2 - lat1) / 2);
  const double sinLng = std::sin((b.longitude - a.longitude) * kRadiansPerDegree / 2);
  const double h = sinLat * sinLat + std::cos(lat1) * std::cos(lat2) * sinLng * sinLng;
  return 2 * std::asin(std::sqrt(std::min(1.0, h)));
}

// A member with the whole name wins, so a literal key "a.b" beats a nested a → b. Otherwise the
// key is split at its first dot and lookup recurses. For example, "a.b.c" tries "a.b.c", then "a"
// with "b.c", and never "a.b" with "c". Reaching a non-object gives nullptr.
const rapidjson::Value* fieldAt(const rapidjson::Value& object, std::string_view key) {
  if (!object.IsObject()) return nullptr;
  const auto whole = object.FindMember(rapidjson::StringRef(key.data(), key.size()));
  if (whole != object.MemberEnd()) return &whole->value;
  const size_t dot = key.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const std::string_view first = key.substr(0, dot);
  const auto head = object.FindMember(rapidjson::StringRef(first.data(), first.size()));
  return head == object.MemberEnd() ? nullptr : fieldAt(head->value, key.substr(dot + 1));
}

// The timestamp flag depends on the whole key, so "meta.createdAt" is not a timestamp.
TypedValue typedField(const rapidjson::Value& object, std::string_view key) {
  return {fieldAt(object, key), isTimestampKey(key)};
}

bool isTimestampKey(std::string_view key) {
  return key == "createdAt" || key == "updatedAt";
}

// The NUL separator keeps class "ab" with id "c" apart from class "a" with id "bc".
std::string pointerIdentity(const rapidjson::Value& value) {
  if (!hasType(value, "Pointer") && !hasType(value, "Object")) return {};
  const rapidjson::Value* className = stringMember(value, "className");
  const rapidjson::Value* objectId = stringMember(value, "objectId");
  if (className == nullptr || objectId == nullptr) return {};
  std::string identity(stringOf(*className));
  identity += '\0';
  identity += stringOf(*objectId);
  return identity;
}

// Scalars count 0, and a container counts one more than its deepest child. `limit` drops by one
// per level, and below zero the walk returns 0. So the result is at most limit + 1, which is just
// enough for a caller's "> limit" check to see an overly deep value.
int nestingDepth(const rapidjson::Value& value, int limit) {
  if (limit < 0) return 0;
  int deepest = 0;
  if (value.IsArray()) {
    for (const auto& element : value.GetArray())
      deepest = std::max(deepest, nestingDepth(element, limit - 1));
    return deepest + 1;
  }
  if (value.IsObject()) {
    for (const auto& member : value.GetObject())
      deepest = std::max(deepest, nestingDepth(member.value, limit - 1));
    return deepest + 1;
  }
  return 0;
}

}  // namespace devserver
