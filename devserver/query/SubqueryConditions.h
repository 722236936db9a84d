// The conditions that run another query first: $inQuery, $notInQuery, $select, $dontSelect and $relatedTo.
#pragma once

#include <rapidjson/document.h>

#include "QueryContext.h"
#include "ValueCompare.h"

namespace devserver {

// The field points at one of the sub-query's objects ({"where", "className", ...}); `negate` for $notInQuery.
ValueTest compileInQuery(const rapidjson::Value& subquery, bool negate, QueryContext& context, int depth);
// The field equals the value of "key" in one of the objects of "query"; `negate` for $dontSelect.
ValueTest compileSelect(const rapidjson::Value& operand, bool negate, QueryContext& context, int depth);
// The object is a member of the relation {"object": pointer, "key": key}; tested on the object's "objectId".
ValueTest compileRelatedTo(const rapidjson::Value& operand, QueryContext& context);

}  // namespace devserver
