// Puts matched objects in order and into the shape the request asked for: included pointers and selected
// keys.
#pragma once

#include <rapidjson/document.h>

#include <optional>
#include <string>
#include <vector>

#include "QueryContext.h"
#include "QueryParams.h"
#include "WhereMatcher.h"

namespace devserver {

// By the sort keys, else nearest first when `near` is set; ties always fall to createdAt and then objectId so
// that pages of the same query never overlap.
void sortObjects(std::vector<rapidjson::Document>& objects, const std::vector<SortKey>& order,
                 const std::optional<NearSort>& near);

// Replaces the pointers along each dotted path by the objects they point at ({"__type": "Object",
// "className", ...fields}); a pointer to an object that cannot be read stays a pointer. Paths are no longer
// than the budget allows, which bounds the walk's depth.
void includePaths(rapidjson::Value& object, rapidjson::Document::AllocatorType& allocator,
                  const std::vector<std::string>& paths, QueryContext& context);

// Keeps only the given (possibly dotted) keys, and always the object's identity and timestamps.
void selectKeys(rapidjson::Value& object, const std::vector<std::string>& keys);

}  // namespace devserver
