/*
 * Turns the raw parameter object of a request into QueryParams, taking each value in its string
 * wire form or as already-parsed JSON. Small readers handle each known member and throw
 * QueryFailure on a malformed value. Key, include and order paths are checked against the path
 * budget. Members with other names are ignored.
 */
#include "QueryParams.h"

#include <charconv>
#include <string_view>

#include "QueryBudget.h"
#include "QueryFailure.h"
#include "ValueCompare.h"

namespace devserver {

namespace {

const rapidjson::Value* member(const rapidjson::Value& params, const char* name) {
  const auto found = params.FindMember(name);
  return found == params.MemberEnd() ? nullptr : &found->value;
}

rapidjson::Document readWhere(const rapidjson::Value* value) {
  rapidjson::Document where;
  where.SetObject();
  if (value == nullptr) return where;
  if (value->IsString()) {
    // Iterative parsing keeps hostile nesting off the call stack.
    where.Parse<rapidjson::kParseIterativeFlag>(value->GetString(), value->GetStringLength());
    if (where.HasParseError()) throw QueryFailure("where is not valid JSON");
  } else {
    where.CopyFrom(*value, where.GetAllocator());
  }
  // Either branch can yield a non-object, such as the text "[1,2]" or a number passed directly, so
  // this check follows both.
  if (!where.IsObject()) throw QueryFailure("where must be a JSON object");
  return where;
}

// The comma-joined form, or an array of strings; empty entries are dropped.
std::vector<std::string> readList(const rapidjson::Value& value, const char* name) {
  std::vector<std::string> items;
  const auto add = [&items](std::string_view text) {
    size_t start = 0;
    // The loop runs while start <= size so the entry after the last comma is read: "a,,b," gives a
    // at 0, skips the empty span at 2, gives b at 3, then finds no comma from 5, clamps to 5 and
    // stops.
    while (start <= text.size()) {
      const size_t comma = std::min(text.find(',', start), text.size());
      if (comma > start) items.emplace_back(text.substr(start, comma - start));
      start = comma + 1;
    }
  };
  if (value.IsString()) {
    add(stringOf(value));
    return items;
  }
  if (!value.IsArray()) throw QueryFailure(std::string(name) + " must be a comma-separated string");
  for (const auto& item : value.GetArray()) {
    if (!item.IsString()) throw QueryFailure(std::string(name) + " must hold strings");
    add(stringOf(item));
  }
  return items;
}

int64_t readCount(const rapidjson::Value& value, const char* name) {
  int64_t result = 0;
  if (value.IsInt64()) {
    result = value.GetInt64();
  } else if (value.IsString()) {
    const std::string_view text = stringOf(value);
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    // An int64_t overflow reports result_out_of_range, trailing text such as "12x" leaves end
    // short of the string, and a leading "+" is not parsed, so each of these is refused.
    if (error != std::errc{} || end != text.data() + text.size() || text.empty()) {
      throw QueryFailure(std::string(name) + " must be an integer");
    }
  } else {
    throw QueryFailure(std::string(name) + " must be an integer");
  }
  if (result < 0) throw QueryFailure(std::string(name) + " must not be negative");
  return result;
}

bool readFlag(const rapidjson::Value& value) {
  if (value.IsBool()) return value.GetBool();
  // count may also be an integer or decimal string, where any nonzero value means true; a negative
  // one fails in readCount with "count" in its message.
  return readCount(value, "count") != 0;
}

std::vector<SortKey> readOrder(const rapidjson::Value& value) {
  std::vector<SortKey> order;
  for (const std::string& item : readList(value, "order")) {
    // readList drops empty entries, so item always has a front character. "-score" gives key
    // score, descending, and "-" alone leaves an empty key, which is refused.
    const bool descending = item.front() == '-';
    std::string key = descending ? item.substr(1) : item;
    if (key.empty()) throw QueryFailure("order has an empty key");
    order.push_back({std::move(key), descending});
  }
  return order;
}

std::optional<std::string> readString(const rapidjson::Value* value, const char* name) {
  if (value == nullptr) return std::nullopt;
  if (!value->IsString()) throw QueryFailure(std::string(name) + " must be a string");
  return std::string(stringOf(*value));
}

}  // namespace

QueryParams parseQueryParams(const rapidjson::Value& params) {
  if (!params.IsObject()) throw QueryFailure("query parameters must be a JSON object");
  QueryParams parsed;
  parsed.where = readWhere(member(params, "where"));
  if (const auto* order = member(params, "order")) parsed.order = readOrder(*order);
  if (const auto* keys = member(params, "keys")) parsed.keys = readList(*keys, "keys");
  if (const auto* include = member(params, "include")) parsed.include = readList(*include, "include");
  // These checks run before limit, skip and count are read, so an over-long path is reported even
  // when a paging value is also malformed.
  for (const auto& key : parsed.keys.value_or(std::vector<std::string>{}))
    QueryBudget::checkPath(key, "a key");
  for (const auto& path : parsed.include) QueryBudget::checkPath(path, "an include path");
  for (const auto& sortKey : parsed.order) QueryBudget::checkPath(sortKey.key, "an order key");
  if (const auto* limit = member(params, "limit")) parsed.limit = readCount(*limit, "limit");
  if (const auto* skip = member(params, "skip")) parsed.skip = readCount(*skip, "skip");
  if (const auto* count = member(params, "count")) parsed.count = readFlag(*count);
  parsed.redirectClassNameForKey =
      readString(member(params, "redirectClassNameForKey"), "redirectClassNameForKey");
  parsed.className = readString(member(params, "className"), "className");
  return parsed;
}

}  // namespace devserver
