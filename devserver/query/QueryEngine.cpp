#include "QueryEngine.h"

#include <algorithm>
#include <limits>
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
  std::optional<std::string> target;
  const ScanFilter hasKey{{key, ScanOp::Exists, {}}};
  source.scan(className, isPlainKey(key) ? hasKey : ScanFilter{}, [&](rapidjson::Document& object) {
    target = relationTarget(object, key);
    return !target;
  });
  return target;
}

// Objects come from the source in the order of a query without "order", so such a query keeps only its page
// and stops once the page is full (unless it counts). An ordered query keeps the best skip + limit objects
// seen so far. Either way memory follows the reply, not the class.
Selection select(const std::string& className, const QueryParams& params, QueryContext& context, int depth,
                 std::optional<int64_t> defaultLimit) {
  Selection selection{className, {}, 0};
  if (params.redirectClassNameForKey) {
    selection.className = redirectTarget(className, params, context.source).value_or(className);
  }
  const CompiledWhere where = compileWhere(params.where, context, depth);
  const std::optional<NearSort> near = params.order.empty() ? where.near : std::nullopt;
  const bool ordered = !params.order.empty() || near;
  const auto limit = params.limit ? params.limit : defaultLimit;
  const size_t skip =
      static_cast<size_t>(std::min<int64_t>(params.skip, std::numeric_limits<int32_t>::max()));
  const std::optional<size_t> kept =
      limit ? std::optional<size_t>(static_cast<size_t>(std::min(*limit, kMaxLimit))) : std::nullopt;
  const auto full = [&] { return kept && selection.objects.size() >= (ordered ? skip : 0) + *kept; };
  const auto trim = [&] {
    sortObjects(selection.objects, params.order, near);
    if (kept && selection.objects.size() > skip + *kept) selection.objects.resize(skip + *kept);
  };
  size_t matches = 0;
  context.source.scan(selection.className, scanFilterOf(params.where), [&](rapidjson::Document& object) {
    if (!where.matches(object)) return true;
    ++matches;
    if (ordered) {
      selection.objects.push_back(std::move(object));
      // Sorting only when the buffer has doubled keeps the work near linear.
      if (kept && selection.objects.size() >= 2 * (skip + *kept) + 16) trim();
    } else if (matches > skip && !full()) {
      selection.objects.push_back(std::move(object));
    }
    if (!kept) context.budget.checkSubqueryResults(selection.objects.size());
    return params.count || !full() || ordered;
  });
  if (ordered) {
    trim();
    selection.objects.erase(
        selection.objects.begin(),
        selection.objects.begin() + static_cast<ptrdiff_t>(std::min(skip, selection.objects.size())));
  }
  selection.total = matches;
  return selection;
}

rapidjson::Document reply(Selection& selection, const std::string& className, const QueryParams& params,
                          QueryContext& context) {
  rapidjson::Document body(rapidjson::kObjectType);
  auto& allocator = body.GetAllocator();
  rapidjson::Value results(rapidjson::kArrayType);
  for (rapidjson::Document& object : selection.objects) {
    includePaths(object, object.GetAllocator(), params.include, context);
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

SubqueryResult runSubquery(const rapidjson::Value& subquery, QueryContext& context, int depth) {
  context.budget.countSubquery();
  const QueryParams params = parseQueryParams(subquery);
  if (!params.className) throw QueryFailure("a sub-query needs a \"className\"");
  Selection selection = select(*params.className, params, context, depth + 1, std::nullopt);
  return {std::move(selection.className), std::move(selection.objects)};
}

std::variant<rapidjson::Document, QueryError> runQuery(const std::string& className,
                                                       const rapidjson::Value& params, ObjectSource& source) {
  try {
    const QueryParams parsed = parseQueryParams(params);
    QueryBudget budget;
    QueryContext context{source, budget};
    Selection selection = select(className, parsed, context, 0, kDefaultLimit);
    return reply(selection, className, parsed, context);
  } catch (const QueryFailure& failure) {
    return QueryError{kInvalidQueryCode, failure.what()};
  }
}

}  // namespace devserver
