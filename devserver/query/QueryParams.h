// The parameters of a query request, read from their wire forms into checked values.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct SortKey {
  std::string key;
  bool descending = false;
};

struct QueryParams {
  rapidjson::Document where;  // an object; empty when the request had no "where"
  std::vector<SortKey> order;
  std::optional<std::vector<std::string>> keys;  // absent: every key
  std::vector<std::string> include;
  std::optional<int64_t> limit;  // absent: the caller's default
  int64_t skip = 0;
  bool count = false;
  std::optional<std::string> redirectClassNameForKey;
  std::optional<std::string> className;  // set in sub-queries only
};

// Throws QueryFailure on a malformed parameter.
QueryParams parseQueryParams(const rapidjson::Value& params);

}  // namespace devserver
