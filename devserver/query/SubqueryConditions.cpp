/*
 * Compiles the operators that depend on other data: each runs its sub-query, or its relation
 * lookup through `context.source`, once at compile time. It then captures the outcome in a
 * ValueTest closure that no longer touches the sub-query. Object identities are built as
 * className, NUL, objectId, the same form pointerIdentity gives a pointer field, so membership is
 * a set lookup. Malformed operands throw QueryFailure with a message naming the operator.
 */
#include "SubqueryConditions.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "QueryFailure.h"
#include "QueryRunner.h"

namespace devserver {

namespace {

// A missing member or a non-string member throws. The returned copy uses the stored length, so
// embedded NULs survive.
std::string stringMember(const rapidjson::Value& object, const char* name, const char* what) {
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd() || !found->value.IsString()) {
    throw QueryFailure(std::string(what) + " needs a string \"" + name + "\"");
  }
  return {found->value.GetString(), found->value.GetStringLength()};
}

const rapidjson::Value& objectMember(const rapidjson::Value& object, const char* name, const char* what) {
  const auto found = object.FindMember(name);
  if (found == object.MemberEnd() || !found->value.IsObject()) {
    throw QueryFailure(std::string(what) + " needs an object \"" + name + "\"");
  }
  return found->value;
}

}  // namespace

// `depth` is passed on to runSubquery so that nested sub-queries count toward the engine's nesting
// limit.
ValueTest compileInQuery(const rapidjson::Value& subquery, bool negate, QueryContext& context, int depth) {
  if (!subquery.IsObject()) throw QueryFailure("$inQuery and $notInQuery need a query object");
  std::unordered_set<std::string> identities;
  const SubqueryResult result = runSubquery(subquery, context, depth);
  for (const rapidjson::Document& object : result.objects) {
    // Every identity uses the sub-query's className, so a matched object with id "a1" in class
    // "Post" is stored as "Post", NUL, "a1".
    identities.insert(result.className + '\0' + stringMember(object, "objectId", "a matched object"));
  }
  // valueOrElement lets an array of pointers match when any element points in. An unset field
  // yields false, so `$notInQuery` accepts objects without the field.
  return [identities = std::move(identities), negate](const TypedValue& value) {
    const bool pointsIn = valueOrElement(value, [&identities](const TypedValue& candidate) {
      return candidate.value != nullptr && identities.contains(pointerIdentity(*candidate.value));
    });
    // Comparing against `negate` flips the result for `$notInQuery` without a second closure.
    return pointsIn != negate;
  };
}

ValueTest compileSelect(const rapidjson::Value& operand, bool negate, QueryContext& context, int depth) {
  if (!operand.IsObject()) throw QueryFailure("$select and $dontSelect need {\"query\", \"key\"}");
  const std::string key = stringMember(operand, "key", "$select");
  const SubqueryResult result = runSubquery(objectMember(operand, "query", "$select"), context, depth);
  // The selected values are copied out so that the test outlives the sub-query's objects.
  auto values = std::make_shared<rapidjson::Document>(rapidjson::kArrayType);
  for (const rapidjson::Document& object : result.objects) {
    // Matched objects without the key contribute nothing. The key may be dotted, as fieldAt
    // follows dots.
    if (const rapidjson::Value* value = fieldAt(object, key)) {
      values->PushBack(rapidjson::Value(*value, values->GetAllocator()), values->GetAllocator());
    }
  }
  // When the key is createdAt or updatedAt, the copied ISO strings are marked as timestamps, so
  // they compare as dates against the field.
  const bool timestamp = isTimestampKey(key);
  return [values, timestamp, negate](const TypedValue& value) {
    bool selected = false;
    for (const auto& candidate : values->GetArray()) {
      selected = selected || equalsOrContains(value, TypedValue{&candidate, timestamp});
    }
    return selected != negate;
  };
}

// `operand["object"]` must carry a className and objectId, and its __type must be Pointer or
// Object. Only the member ids are kept, so the test compares the tested object's own objectId
// string against them.
ValueTest compileRelatedTo(const rapidjson::Value& operand, QueryContext& context) {
  if (!operand.IsObject()) throw QueryFailure("$relatedTo needs {\"object\", \"key\"}");
  const rapidjson::Value& parent = objectMember(operand, "object", "$relatedTo");
  // pointerIdentity is empty when __type is neither Pointer nor Object, or when className or
  // objectId is not a string.
  if (pointerIdentity(parent).empty()) throw QueryFailure("$relatedTo needs a pointer \"object\"");
  const std::string key = stringMember(operand, "key", "$relatedTo");
  const std::vector<std::string> members = context.source.relationMembers(
      stringMember(parent, "className", "$relatedTo"), stringMember(parent, "objectId", "$relatedTo"), key);
  return [ids = std::unordered_set<std::string>(members.begin(), members.end())](const TypedValue& objectId) {
    return objectId.value != nullptr && objectId.value->IsString() &&
           ids.contains(std::string(objectId.value->GetString(), objectId.value->GetStringLength()));
  };
}

}  // namespace devserver
