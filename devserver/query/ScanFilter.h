// The part of a `where` clause that a store can check before it reads an object: plain conditions on
// top-level keys that every match must meet. A store may use or ignore them; the engine still tests each
// object it is handed in full, so a store only has to keep every object that could match.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace devserver {

enum class ScanOp { Equal, In, Less, LessOrEqual, Greater, GreaterOrEqual, Exists, Missing };

// Numbers are exact within the range where a double holds every integer, so a store comparing them exactly
// keeps every object that the engine's comparison would match.
using ScanValue = std::variant<std::string, int64_t, double, bool>;

struct ScanCondition {
  std::string key;  // "objectId", or a top-level key of letters, digits and underscores
  ScanOp op = ScanOp::Equal;
  std::vector<ScanValue> values;  // one; the choices of In; none for Exists and Missing
};

// Every condition must hold.
using ScanFilter = std::vector<ScanCondition>;

// The conditions of `where` (already checked by the compiler of the where clause) that a store may use.
ScanFilter scanFilterOf(const rapidjson::Value& where);

// Whether `key` can name a field in a store's own query language without quoting beyond double quotes.
bool isPlainKey(std::string_view key);

}  // namespace devserver
