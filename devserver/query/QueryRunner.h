// The part of a query run that sub-queries share with whole requests: matching, ordering and paging.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "QueryContext.h"

namespace devserver {

struct SubqueryResult {
  std::string className;  // the class the objects belong to, after any redirect
  std::vector<rapidjson::Document> objects;
};

// Objects of a sub-query ({"where", "className", and optionally order, limit, skip}), in their order, with no
// default limit. Throws QueryFailure.
SubqueryResult runSubquery(const rapidjson::Value& subquery, QueryContext& context, int depth);

}  // namespace devserver
