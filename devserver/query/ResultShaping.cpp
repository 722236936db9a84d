/*
 * Orders matched objects and reshapes them for the reply. sortObjects compares objects by the
 * requested keys, then by distance from a $nearSphere point, then by createdAt and objectId.
 * includePaths follows each dotted include path and replaces the pointers it finds there with
 * fetched objects, counting each fetch against the budget. selectKeys removes fields that were not
 * asked for but always keeps the identity and timestamp fields.
 */
#include "ResultShaping.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string_view>

#include "ValueCompare.h"

namespace devserver {

namespace {

double distanceOf(const rapidjson::Value& object, const NearSort& near) {
  const rapidjson::Value* field = fieldAt(object, near.key);
  // A missing field, or one that does not parse as a point, gets infinite distance, so it sorts
  // after every located object.
  const auto point = field ? parseGeoPoint(*field) : std::nullopt;
  return point ? distanceInRadians(near.point, *point) : std::numeric_limits<double>::infinity();
}

std::weak_ordering compareByKeys(const rapidjson::Value& a, const rapidjson::Value& b,
                                 const std::vector<SortKey>& order) {
  for (const SortKey& sortKey : order) {
    const auto result = compareValues(typedField(a, sortKey.key), typedField(b, sortKey.key));
    // A descending key flips the result by comparing zero against it, so the greater value sorts
    // first.
    if (result != 0) return sortKey.descending ? 0 <=> result : result;
  }
  return std::weak_ordering::equivalent;
}

// Splits "a.b.c" into "a" and "b.c".
std::pair<std::string, std::string> splitPath(std::string_view path) {
  const size_t dot = path.find('.');
  // With no dot the rest is empty, which callers treat as the end of the path: "a.b.c" gives
  // "b.c", then "c", then stops.
  if (dot == std::string_view::npos) return {std::string(path), {}};
  return {std::string(path.substr(0, dot)), std::string(path.substr(dot + 1))};
}

rapidjson::Value fullObject(const rapidjson::Value& pointer, rapidjson::Document::AllocatorType& allocator,
                            QueryContext& context) {
  // Counted before the read, so a pointer whose target is missing or unreadable still spends from
  // the include budget.
  context.budget.countIncludedObject();
  const std::string className(stringOf(pointer["className"]));
  const auto fetched = context.source.readableObject(className, std::string(stringOf(pointer["objectId"])));
  if (!fetched || !fetched->IsObject()) return rapidjson::Value(pointer, allocator);
  rapidjson::Value object(rapidjson::kObjectType);
  object.AddMember("__type", "Object", allocator);
  object.AddMember("className", rapidjson::Value(className.c_str(), allocator), allocator);
  for (const auto& member : fetched->GetObject()) {
    const std::string_view name = stringOf(member.name);
    // The fetched object's own __type and className are skipped so they do not repeat the two
    // members set above.
    if (name == "__type" || name == "className") continue;
    object.AddMember(rapidjson::Value(member.name, allocator), rapidjson::Value(member.value, allocator),
                     allocator);
  }
  return object;
}

void includePath(rapidjson::Value& holder, std::string_view path,
                 rapidjson::Document::AllocatorType& allocator, QueryContext& context);

// One value along a path: a pointer is replaced, then the rest of the path is followed inside what it became.
void includeValue(rapidjson::Value& value, std::string_view rest,
                  rapidjson::Document::AllocatorType& allocator, QueryContext& context) {
  if (value.IsArray()) {
    // Each element is followed with the same remaining path, so an array of pointers is expanded
    // in place.
    for (auto& element : value.GetArray()) includeValue(element, rest, allocator, context);
    return;
  }
  const std::string identity = pointerIdentity(value);
  if (identity.empty()) return;
  // Only a Pointer is fetched. Another value with a non-empty identity is left as is, but the rest
  // of the path is still followed inside it.
  if (stringOf(value["__type"]) == "Pointer") value = fullObject(value, allocator, context);
  if (!rest.empty()) includePath(value, rest, allocator, context);
}

void includePath(rapidjson::Value& holder, std::string_view path,
                 rapidjson::Document::AllocatorType& allocator, QueryContext& context) {
  if (!holder.IsObject()) return;
  const auto [key, rest] = splitPath(path);
  // Looked up twice rather than by comparing mutable member iterators, which clang finds ambiguous in C++20.
  const rapidjson::Value name(rapidjson::StringRef(key.data(), static_cast<rapidjson::SizeType>(key.size())));
  if (holder.HasMember(name)) includeValue(holder[name], rest, allocator, context);
}

bool alwaysKept(std::string_view name) {
  return name == "objectId" || name == "createdAt" || name == "updatedAt" || name == "__type" ||
         name == "className";
}

}  // namespace

void sortObjects(std::vector<rapidjson::Document>& objects, const std::vector<SortKey>& order,
                 const std::optional<NearSort>& near) {
  const std::vector<SortKey> tieBreak{{"createdAt"}, {"objectId"}};
  std::stable_sort(objects.begin(), objects.end(),
                   [&](const rapidjson::Document& a, const rapidjson::Document& b) {
                     if (const auto byKeys = compareByKeys(a, b, order); byKeys != 0) return byKeys < 0;
                     if (near) {
                       const double distanceA = distanceOf(a, *near);
                       const double distanceB = distanceOf(b, *near);
                       if (distanceA != distanceB) return distanceA < distanceB;
                     }
                     return compareByKeys(a, b, tieBreak) < 0;
                   });
}

void includePaths(rapidjson::Value& object, rapidjson::Document::AllocatorType& allocator,
                  const std::vector<std::string>& paths, QueryContext& context) {
  for (const std::string& path : paths) includePath(object, path, allocator, context);
}

void selectKeys(rapidjson::Value& object, const std::vector<std::string>& keys) {
  if (!object.IsObject()) return;
  // Each selected top-level name, with the sub-keys wanted inside it; no sub-keys means all of it.
  std::map<std::string, std::vector<std::string>, std::less<>> wanted;
  std::set<std::string, std::less<>> whole;
  for (const std::string& key : keys) {
    auto [name, rest] = splitPath(key);
    if (rest.empty()) whole.insert(name);
    wanted[name].push_back(std::move(rest));
  }
  // index advances only when a member is kept; EraseMember keeps the order of members, so the next
  // member shifts into the same index.
  for (rapidjson::SizeType index = 0; index < object.MemberCount();) {
    auto& member = object.MemberBegin()[index];
    const std::string_view name = stringOf(member.name);
    const auto selected = wanted.find(name);
    // A key given both whole and with sub-keys, such as "a" and "a.b", keeps all of a because the
    // whole check comes first.
    if (alwaysKept(name) || whole.contains(name)) {
      ++index;
    } else if (selected != wanted.end()) {
      // Recursion keeps only the named sub-keys inside a nested object; a value that is not an
      // object is left unchanged by the IsObject guard.
      selectKeys(member.value, selected->second);
      ++index;
    } else {
      object.EraseMember(object.MemberBegin() + index);
    }
  }
}

}  // namespace devserver
