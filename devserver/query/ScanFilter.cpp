/*
 * Finds the conditions of a `where` clause that a store can check cheaply and exactly, and drops
 * the rest. Each top-level key that is plain and not a timestamp becomes conditions in one of two
 * ways. An operator dictionary gives range, `$in` and `$exists` conditions, and a scalar value
 * gives an equality. A value the store cannot compare the way the engine does yields no condition
 * at all. So the filter can only widen what a store keeps, never cut a match.
 */
#include "ScanFilter.h"

#include <cmath>
#include <optional>

#include "ValueCompare.h"

namespace devserver {

namespace {

// Below 2^53 a double and an integer compare the same way in any store.
constexpr double kExactLimit = 9007199254740992.0;

// Strings, booleans (only when `allowBoolean`), integers strictly inside ±2^53 and finite doubles
// below 2^53 in magnitude become values. Anything else, such as objects, arrays, null or 2^53
// itself, gives nullopt, and the caller then adds no condition.
std::optional<ScanValue> scalarOf(const rapidjson::Value& value, bool allowBoolean) {
  if (value.IsString()) return ScanValue(std::string(stringOf(value)));
  // Range bounds pass false here, so a boolean bound adds no condition and the store keeps those
  // objects for the engine to judge.
  if (value.IsBool()) return allowBoolean ? std::optional<ScanValue>(value.GetBool()) : std::nullopt;
  if (value.IsInt64()) {
    const int64_t number = value.GetInt64();
    if (number > -static_cast<int64_t>(kExactLimit) && number < static_cast<int64_t>(kExactLimit))
      return ScanValue(number);
    return std::nullopt;
  }
  if (value.IsDouble()) {
    const double number = value.GetDouble();
    if (std::isfinite(number) && std::fabs(number) < kExactLimit) return ScanValue(number);
  }
  return std::nullopt;
}

std::optional<ScanOp> rangeOp(std::string_view op) {
  if (op == "$lt") return ScanOp::Less;
  if (op == "$lte") return ScanOp::LessOrEqual;
  if (op == "$gt") return ScanOp::Greater;
  if (op == "$gte") return ScanOp::GreaterOrEqual;
  return std::nullopt;
}

// A single `$`-prefixed key makes the whole dictionary operators. A dictionary without one, such
// as a pointer, falls through to scalarOf and gives no condition.
bool isOperatorDictionary(const rapidjson::Value& condition) {
  if (!condition.IsObject()) return false;
  for (const auto& member : condition.GetObject()) {
    if (member.name.GetStringLength() > 0 && member.name.GetString()[0] == '$') return true;
  }
  return false;
}

// Operators other than the four ranges, `$in` and `$exists` add nothing.
void addOperators(const std::string& key, const rapidjson::Value& operators, ScanFilter& filter) {
  for (const auto& member : operators.GetObject()) {
    const std::string_view op = stringOf(member.name);
    if (const auto range = rangeOp(op)) {
      if (auto bound = scalarOf(member.value, false)) filter.push_back({key, *range, {std::move(*bound)}});
    } else if (op == "$in" && member.value.IsArray() && !member.value.Empty()) {
      ScanCondition condition{key, ScanOp::In, {}};
      for (const auto& element : member.value.GetArray()) {
        auto choice = scalarOf(element, true);
        // This returns from the whole function, so operators after `$in` in the same dictionary
        // add nothing either.
        if (!choice) return;  // a choice the store cannot compare: it could match anything
        condition.values.push_back(std::move(*choice));
      }
      filter.push_back(std::move(condition));
    } else if (op == "$exists" && member.value.IsBool() && key != "objectId") {
      filter.push_back({key, member.value.GetBool() ? ScanOp::Exists : ScanOp::Missing, {}});
    }
  }
}

}  // namespace

// The first character must be an ASCII letter, followed by letters, digits or underscores, with at
// most 64 characters. For example "score_2" passes, while "_id", "2x" and "a.b" fail.
bool isPlainKey(std::string_view key) {
  constexpr size_t kMaxKeyLength = 64;
  if (key.empty() || key.size() > kMaxKeyLength) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(key.front())) return false;
  for (const char c : key) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  return true;
}

ScanFilter scanFilterOf(const rapidjson::Value& where) {
  ScanFilter filter;
  // A non-object clause gives an empty filter, so the store keeps everything.
  if (!where.IsObject()) return filter;
  for (const auto& member : where.GetObject()) {
    const std::string key(stringOf(member.name));
    // Timestamps are ISO strings to the engine and numbers to a store; other keys may be dotted paths.
    if (!isPlainKey(key) || isTimestampKey(key)) continue;
    if (isOperatorDictionary(member.value)) {
      addOperators(key, member.value, filter);
    } else if (auto value = scalarOf(member.value, true)) {
      filter.push_back({key, ScanOp::Equal, {std::move(*value)}});
    }
  }
  return filter;
}

}  // namespace devserver
