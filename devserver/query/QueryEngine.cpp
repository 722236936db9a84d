#include "QueryEngine.h"

#include <algorithm>
#include <string_view>

#include "QueryFailure.h"
#include "QueryParams.h"
#include "QueryRunner.h"
#include "ResultShaping.h"
#include "WhereMatcher.h"

namespace devserver {

namespace {

// A request without "limit" gets at most this many results; clients page past it with "skip".
constexpr int64_t kDefaultLimit = 1000;
// A larger "limit" is lowered to this, which bounds the size of one reply.
constexpr int64_t kMaxLimit = 10000;

struct Selection {
  std::string className;
  std::vector<rapidjson::Document> objects;  // the requested page
  size_t total = 0;                          // every match, before skip and limit
};

std::optional<std::string> relationTarget(const rapidjson::Value& object, const std::string& key) {
  const rapidjson::Value* relation = fieldAt(object, key);
  if (relation == nullptr || !relation->IsObject()) return std::nullopt;
  const auto type = relation->FindMember("__type");
  const auto className = relation->FindMember("className");
  if (type == relation->MemberEnd() || !type->value.IsString() || stringOf(type->value) != "Relation") {
    return std::nullopt;
  }
  if (className == relation->MemberEnd() || !className->value.IsString()) return std::nullopt;
  return std::string(stringOf(className->value));
}

// The class that a relation under `key` holds: read from the $relatedTo parent when there is one, else from
// any object of the class that has the relation.
std::optional<std::string> redirectTarget(const std::string& className, const QueryParams& params,
                                          ObjectSource& source) {
  const std::string& key = *params.redirectClassNameForKey;
  const auto related = params.where.FindMember("$relatedTo");
  if (related != params.where.MemberEnd() && related->value.IsObject()) {
    const auto parent = related->value.FindMember("object");
    if (parent != related->value.MemberEnd() && !pointerIdentity(parent->value).empty()) {
      const auto object = source.readableObject(std::string(stringOf(parent->value["className"])),
                                                std::string(stringOf(parent->value["objectId"])));
      if (object) {
        if (auto target = relationTarget(*object, key)) return target;
      }
    }
  }
  for (const rapidjson::Document& object : source.readableObjects(className)) {
    if (auto target = relationTarget(object, key)) return target;
  }
  return std::nullopt;
}

Selection select(const std::string& className, const QueryParams& params, ObjectSource& source, int depth,
                 std::optional<int64_t> defaultLimit) {
  Selection selection{className, {}, 0};
  if (params.redirectClassNameForKey) {
    selection.className = redirectTarget(className, params, source).value_or(className);
  }
  const CompiledWhere where = compileWhere(params.where, source, depth);
  for (rapidjson::Document& object : source.readableObjects(selection.className)) {
    if (where.matches(object)) selection.objects.push_back(std::move(object));
  }
  sortObjects(selection.objects, params.order, params.order.empty() ? where.near : std::nullopt);
  selection.total = selection.objects.size();
  const size_t skip =
      static_cast<size_t>(std::min<int64_t>(params.skip, static_cast<int64_t>(selection.total)));
  selection.objects.erase(selection.objects.begin(),
                          selection.objects.begin() + static_cast<ptrdiff_t>(skip));
  if (const auto limit = params.limit ? params.limit : defaultLimit) {
    const size_t kept = static_cast<size_t>(std::min(*limit, kMaxLimit));
    if (selection.objects.size() > kept) selection.objects.resize(kept);
  }
  return selection;
}

rapidjson::Document reply(Selection& selection, const std::string& className, const QueryParams& params,
                          ObjectSource& source) {
  rapidjson::Document body(rapidjson::kObjectType);
  auto& allocator = body.GetAllocator();
  rapidjson::Value results(rapidjson::kArrayType);
  for (rapidjson::Document& object : selection.objects) {
    includePaths(object, object.GetAllocator(), params.include, source);
    if (params.keys) selectKeys(object, *params.keys);
    results.PushBack(rapidjson::Value(object, allocator), allocator);
  }
  body.AddMember("results", results, allocator);
  if (params.count) body.AddMember("count", static_cast<uint64_t>(selection.total), allocator);
  if (selection.className != className) {
    body.AddMember("className", rapidjson::Value(selection.className.c_str(), allocator), allocator);
  }
  return body;
}

}  // namespace

SubqueryResult runSubquery(const rapidjson::Value& subquery, ObjectSource& source, int depth) {
  const QueryParams params = parseQueryParams(subquery);
  if (!params.className) throw QueryFailure("a sub-query needs a \"className\"");
  Selection selection = select(*params.className, params, source, depth + 1, std::nullopt);
  return {std::move(selection.className), std::move(selection.objects)};
}

std::variant<rapidjson::Document, QueryError> runQuery(const std::string& className,
                                                       const rapidjson::Value& params, ObjectSource& source) {
  try {
    const QueryParams parsed = parseQueryParams(params);
    Selection selection = select(className, parsed, source, 0, kDefaultLimit);
    return reply(selection, className, parsed, source);
  } catch (const QueryFailure& failure) {
    return QueryError{kInvalidQueryCode, failure.what()};
  }
}

}  // namespace devserver
