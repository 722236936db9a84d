// The condition on one key of a `where` clause: a bare value (equality) or a dictionary of operators.
#pragma once

#include <rapidjson/document.h>

#include <optional>
#include <string_view>

#include "QueryContext.h"
#include "ValueCompare.h"

namespace devserver {

struct FieldCondition {
  ValueTest test;
  std::optional<GeoPoint> near;  // the point of a $nearSphere, which also orders the results
};

// `condition` must outlive the result. Throws QueryFailure on an unknown or malformed operator.
FieldCondition compileFieldCondition(std::string_view key, const rapidjson::Value& condition,
                                     QueryContext& context, int depth);

}  // namespace devserver
