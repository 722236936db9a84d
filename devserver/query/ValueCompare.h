// How the query engine reads, compares and orders the JSON values of stored objects.
#pragma once

#include <rapidjson/document.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// The kinds in the order a sort puts them; values of different kinds never compare equal.
enum class ValueKind { Null, Boolean, Number, String, Date, Pointer, Other };

// A value as a query sees it. `timestamp` marks the top-level createdAt/updatedAt, whose ISO strings are
// dates.
struct TypedValue {
  const rapidjson::Value* value = nullptr;  // nullptr: the field is not set
  bool timestamp = false;
};

// A test of one field's value, as the conditions of a `where` clause compile to.
using ValueTest = std::function<bool(const TypedValue& value)>;

struct GeoPoint {
  double latitude;
  double longitude;
};

std::string_view stringOf(const rapidjson::Value& string);
ValueKind kindOf(const TypedValue& value);
// Total order of two present values: by kind first, then within the kind; arrays and dictionaries tie.
std::weak_ordering compareValues(const TypedValue& a, const TypedValue& b);
// Equality as queries use it: numbers by value, dates by instant, pointers by class and id, the rest as JSON
// (dictionaries ignoring key order).
bool valuesEqual(const TypedValue& a, const TypedValue& b);
// The test on the value itself or, for an array, on any of its elements: how conditions see array fields.
bool valueOrElement(const TypedValue& value, const ValueTest& test);
// Equality as a condition means it: the value equals the operand, or the value is an array containing it.
bool equalsOrContains(const TypedValue& value, const TypedValue& operand);
// Whether a comparison operator may relate the two: both numbers, both strings or both dates.
bool orderedTogether(const TypedValue& a, const TypedValue& b);

// Microseconds since 1970 of "YYYY-MM-DDTHH:MM:SS[.fff]Z".
std::optional<int64_t> parseIsoDate(std::string_view text);
std::optional<GeoPoint> parseGeoPoint(const rapidjson::Value& value);
double distanceInRadians(const GeoPoint& a, const GeoPoint& b);

// The field at `key` of an object, following dots into nested dictionaries when no field has the whole name.
const rapidjson::Value* fieldAt(const rapidjson::Value& object, std::string_view key);
TypedValue typedField(const rapidjson::Value& object, std::string_view key);
bool isTimestampKey(std::string_view key);
// "className" + NUL + "objectId" of a pointer (or of a full object), empty when the value is neither.
std::string pointerIdentity(const rapidjson::Value& value);
// Nesting depth of a value, counting stops once above `limit`.
int nestingDepth(const rapidjson::Value& value, int limit);

}  // namespace devserver
