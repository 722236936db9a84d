/*
 * Compiles one field's condition from a JSON query into a test over that field's value. A plain
 * value becomes an equality test. An object with any key starting with '$' is read as operators:
 * each one compiles into its own test, and the field matches only when all of them hold. $options
 * and $maxDistance are read by the operator they qualify, and the subquery operators are handed
 * the shared QueryContext and depth. A malformed operand throws QueryFailure while compiling, so a
 * bad query fails before any object is tested.
 */
#include "FieldConditions.h"

#include <string>
#include <vector>

#include "QueryFailure.h"
#include "RegexCondition.h"
#include "SubqueryConditions.h"

namespace devserver {

namespace {

using Operand = const rapidjson::Value&;

// One '$' key is enough: {"$lt": 5, "a": 1} is read as operators, and "a" then fails as an unknown
// operator.
bool isOperatorDictionary(const rapidjson::Value& condition) {
  if (!condition.IsObject()) return false;
  for (const auto& member : condition.GetObject()) {
    if (member.name.GetStringLength() > 0 && member.name.GetString()[0] == '$') return true;
  }
  return false;
}

const rapidjson::Value* operatorValue(const rapidjson::Value& operators, const char* name) {
  const auto found = operators.FindMember(name);
  return found == operators.MemberEnd() ? nullptr : &found->value;
}

const rapidjson::Value& arrayOperand(Operand operand, std::string_view op) {
  if (!operand.IsArray()) throw QueryFailure(std::string(op) + " needs an array");
  return operand;
}

GeoPoint geoOperand(Operand operand, std::string_view op) {
  const auto point = parseGeoPoint(operand);
  if (!point) throw QueryFailure(std::string(op) + " needs a valid GeoPoint");
  return *point;
}

// compileOperator passes only these four names, so anything that is not $lt, $lte or $gt is $gte.
// An array field matches if any element passes, and only candidates that orderedTogether accepts
// with the bound are compared at all.
ValueTest comparison(std::string_view op, Operand operand, bool timestamp) {
  const TypedValue bound{&operand, timestamp};
  const auto holds = [op](std::weak_ordering order) {
    if (op == "$lt") return order < 0;
    if (op == "$lte") return order <= 0;
    if (op == "$gt") return order > 0;
    return order >= 0;
  };
  return [bound, holds](const TypedValue& value) {
    return valueOrElement(value, [&](const TypedValue& candidate) {
      return orderedTogether(candidate, bound) && holds(compareValues(candidate, bound));
    });
  };
}

ValueTest equality(Operand operand, bool timestamp) {
  const TypedValue expected{&operand, timestamp};
  return [expected](const TypedValue& value) { return equalsOrContains(value, expected); };
}

// Each element becomes its own equality test, and the first match decides. With an empty list no
// choice matches, so $in [] matches nothing and $nin [] matches everything. The size is checked
// against the budget before any test is built.
ValueTest containedIn(Operand operand, bool timestamp, bool negate) {
  std::vector<ValueTest> choices;
  const char* op = negate ? "$nin" : "$in";
  QueryBudget::checkChoices(arrayOperand(operand, op).Size(), op);
  for (const auto& element : operand.GetArray()) {
    choices.push_back(equality(element, timestamp));
  }
  return [choices = std::move(choices), negate](const TypedValue& value) {
    for (const auto& choice : choices) {
      if (choice(value)) return !negate;
    }
    return negate;
  };
}

// Both an empty list and a missing field never match; otherwise every listed value must pass its
// own equality test against the field.
ValueTest containsAll(Operand operand, bool timestamp) {
  std::vector<ValueTest> required;
  QueryBudget::checkChoices(arrayOperand(operand, "$all").Size(), "$all");
  for (const auto& element : operand.GetArray()) required.push_back(equality(element, timestamp));
  return [required = std::move(required)](const TypedValue& value) {
    if (required.empty() || value.value == nullptr) return false;
    for (const auto& test : required) {
      if (!test(value)) return false;
    }
    return true;
  };
}

// A missing field is marked by a null value pointer, which is all that this test looks at.
ValueTest exists(Operand operand) {
  if (!operand.IsBool()) throw QueryFailure("$exists needs true or false");
  return [wanted = operand.GetBool()](const TypedValue& value) { return (value.value != nullptr) == wanted; };
}

// The pattern is compiled once, here and against the budget, and not for each object; an array
// field matches if any element matches.
ValueTest regex(Operand operand, const rapidjson::Value& operators, QueryBudget& budget) {
  if (!operand.IsString()) throw QueryFailure("$regex needs a string");
  std::string_view options;
  if (const rapidjson::Value* given = operatorValue(operators, "$options")) {
    if (!given->IsString()) throw QueryFailure("$options needs a string");
    options = stringOf(*given);
  }
  ValueTest matches = compileRegex(stringOf(operand), options, budget);
  return [matches](const TypedValue& value) { return valueOrElement(value, matches); };
}

// A negative $maxDistance is rejected. Without $maxDistance any valid point matches, and a missing
// or unreadable point never matches.
ValueTest nearSphere(const GeoPoint& center, const rapidjson::Value& operators) {
  std::optional<double> maxDistance;
  if (const rapidjson::Value* given = operatorValue(operators, "$maxDistance")) {
    if (!given->IsNumber() || given->GetDouble() < 0)
      throw QueryFailure("$maxDistance needs a number of radians");
    maxDistance = given->GetDouble();
  }
  return [center, maxDistance](const TypedValue& value) {
    const auto point = value.value ? parseGeoPoint(*value.value) : std::nullopt;
    return point && (!maxDistance || distanceInRadians(center, *point) <= *maxDistance);
  };
}

// The operand must be exactly {"$box": [southwest, northeast]}, with no other member and two valid
// points.
ValueTest withinBox(Operand operand) {
  const auto box = operand.IsObject() ? operatorValue(operand, "$box") : nullptr;
  if (box == nullptr || operand.MemberCount() != 1 || !box->IsArray() || box->Size() != 2) {
    throw QueryFailure("$within needs {\"$box\": [southwest, northeast]}");
  }
  const GeoPoint southwest = geoOperand((*box)[0], "$box");
  const GeoPoint northeast = geoOperand((*box)[1], "$box");
  if (southwest.latitude > northeast.latitude)
    throw QueryFailure("$box has its southwest north of its northeast");
  return [southwest, northeast](const TypedValue& value) {
    const auto point = value.value ? parseGeoPoint(*value.value) : std::nullopt;
    if (!point || point->latitude < southwest.latitude || point->latitude > northeast.latitude) return false;
    // A box whose west edge lies east of its east edge spans the 180th meridian.
    if (southwest.longitude <= northeast.longitude) {
      return point->longitude >= southwest.longitude && point->longitude <= northeast.longitude;
    }
    // For a west edge of 170 and an east edge of -170, a longitude of 175 passes as >= 170, -175
    // passes as <= -170, and 0 fails both.
    return point->longitude >= southwest.longitude || point->longitude <= northeast.longitude;
  };
}

// Operators that only qualify another one: they are read by that one's compilation.
bool isModifier(std::string_view op, const rapidjson::Value& operators) {
  // $options counts as a modifier only next to $regex. On its own it falls through to
  // compileOperator, which throws the "beside it" error.
  if (op == "$options") return operatorValue(operators, "$regex") != nullptr;
  if (op == "$maxDistance") return operatorValue(operators, "$nearSphere") != nullptr;
  return false;
}

// Names are tried one by one; any key that matches none, '$' or not, throws.
ValueTest compileOperator(std::string_view op, Operand operand, const rapidjson::Value& operators,
                          bool timestamp, QueryContext& context, int depth) {
  if (op == "$lt" || op == "$lte" || op == "$gt" || op == "$gte") return comparison(op, operand, timestamp);
  if (op == "$ne")
    return [test = equality(operand, timestamp)](const TypedValue& value) { return !test(value); };
  if (op == "$in" || op == "$nin") return containedIn(operand, timestamp, op == "$nin");
  if (op == "$all") return containsAll(operand, timestamp);
  if (op == "$exists") return exists(operand);
  if (op == "$regex") return regex(operand, operators, context.budget);
  if (op == "$nearSphere") return nearSphere(geoOperand(operand, op), operators);
  if (op == "$within") return withinBox(operand);
  if (op == "$inQuery" || op == "$notInQuery")
    return compileInQuery(operand, op == "$notInQuery", context, depth);
  if (op == "$select" || op == "$dontSelect")
    return compileSelect(operand, op == "$dontSelect", context, depth);
  if (op == "$options") throw QueryFailure("$options needs a $regex beside it");
  if (op == "$maxDistance") throw QueryFailure("$maxDistance needs a $nearSphere beside it");
  throw QueryFailure("unknown operator " + std::string(op));
}

}  // namespace

FieldCondition compileFieldCondition(std::string_view key, const rapidjson::Value& condition,
                                     QueryContext& context, int depth) {
  // Whether the key names a timestamp is decided once and applies to every operand of this field.
  const bool timestamp = isTimestampKey(key);
  if (!isOperatorDictionary(condition)) return {equality(condition, timestamp), std::nullopt};
  FieldCondition compiled;
  std::vector<ValueTest> tests;
  for (const auto& member : condition.GetObject()) {
    const std::string_view op = stringOf(member.name);
    if (isModifier(op, condition)) continue;
    tests.push_back(compileOperator(op, member.value, condition, timestamp, context, depth));
    // The point is recorded for ordering by distance; compileOperator has already checked that it
    // is valid.
    if (op == "$nearSphere") compiled.near = parseGeoPoint(member.value);
  }
  // tests is never empty here: each key either compiles, throws, or is a modifier whose partner
  // compiles.
  compiled.test = [tests = std::move(tests)](const TypedValue& value) {
    for (const auto& test : tests) {
      if (!test(value)) return false;
    }
    return true;
  };
  return compiled;
}

}  // namespace devserver
