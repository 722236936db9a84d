// Turns a `where` clause into a test of one object, checking every operator while it does.
#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <optional>
#include <string>

#include "QueryContext.h"
#include "ValueCompare.h"

namespace devserver {

using ObjectTest = std::function<bool(const rapidjson::Value& object)>;

// A $nearSphere on a top-level key: results come nearest first unless an order is asked.
struct NearSort {
  std::string key;
  GeoPoint point;
};

struct CompiledWhere {
  ObjectTest matches;
  std::optional<NearSort> near;
};

// `where` must outlive the result, which points into it. Sub-queries run now, through `source`; `depth`
// counts the nesting of sub-queries and "$or" so that a hostile query cannot recurse without end. Throws
// QueryFailure.
CompiledWhere compileWhere(const rapidjson::Value& where, QueryContext& context, int depth);

}  // namespace devserver
