/*
 * Compiles a `where` clause into nested ObjectTest closures. Each ordinary key becomes a field
 * condition wrapped by onField, `$or` compiles each clause recursively and keeps any that passes,
 * and `$relatedTo` tests the object's objectId. allOf then requires every one. Nesting is guarded
 * twice: kMaxNesting bounds the recursion through `$or` and sub-queries, and kMaxValueDepth bounds
 * the raw JSON once at the top. The first key carrying a `$nearSphere` is reported so results can
 * be sorted by distance.
 */
#include "WhereMatcher.h"

#include <string>
#include <vector>

#include "FieldConditions.h"
#include "QueryFailure.h"
#include "SubqueryConditions.h"

namespace devserver {

namespace {

// Sub-queries and "$or" may nest this deep; the client never needs more than a few levels.
constexpr int kMaxNesting = 16;
// Values in a where clause may nest this deep, which keeps every walk over them off the edge of the stack.
constexpr int kMaxValueDepth = 100;

// An empty list passes every object, so the clause {} matches everything.
ObjectTest allOf(std::vector<ObjectTest> tests) {
  return [tests = std::move(tests)](const rapidjson::Value& object) {
    for (const auto& test : tests) {
      if (!test(object)) return false;
    }
    return true;
  };
}

// An empty array produces a test that passes nothing. QueryBudget::checkClauses sees the clause
// count before any clause is compiled.
ObjectTest anyOf(const rapidjson::Value& clauses, QueryContext& context, int depth) {
  if (!clauses.IsArray()) throw QueryFailure("$or needs an array of where clauses");
  QueryBudget::checkClauses(clauses.Size());
  std::vector<ObjectTest> tests;
  for (const auto& clause : clauses.GetArray())
    tests.push_back(compileWhere(clause, context, depth + 1).matches);
  return [tests = std::move(tests)](const rapidjson::Value& object) {
    for (const auto& test : tests) {
      if (test(object)) return true;
    }
    return false;
  };
}

// The key is moved into the closure because the test outlives the loop's string.
ObjectTest onField(std::string key, ValueTest test) {
  return [key = std::move(key), test = std::move(test)](const rapidjson::Value& object) {
    return test(typedField(object, key));
  };
}

}  // namespace

CompiledWhere compileWhere(const rapidjson::Value& where, QueryContext& context, int depth) {
  if (depth > kMaxNesting) throw QueryFailure("the query nests too deeply");
  if (!where.IsObject()) throw QueryFailure("a where clause must be a JSON object");
  // Only the top call measures the raw nesting, because every nested clause lies inside that
  // `where` and was measured with it.
  if (depth == 0 && nestingDepth(where, kMaxValueDepth) > kMaxValueDepth) {
    throw QueryFailure("where nests too deeply");
  }
  CompiledWhere compiled;
  std::vector<ObjectTest> tests;
  for (const auto& member : where.GetObject()) {
    std::string key(member.name.GetString(), member.name.GetStringLength());
    if (key == "$or") {
      tests.push_back(anyOf(member.value, context, depth));
    } else if (key == "$relatedTo") {
      tests.push_back(onField("objectId", compileRelatedTo(member.value, context)));
    } else if (key.empty() || key.front() == '$') {
      throw QueryFailure("unknown top-level operator \"" + key + "\"");
    } else {
      QueryBudget::checkPath(key, "a where key");
      FieldCondition condition = compileFieldCondition(key, member.value, context, depth + 1);
      // Only the first `$nearSphere` is kept, and later ones still filter but do not set the sort.
      if (condition.near && !compiled.near) compiled.near = NearSort{key, *condition.near};
      tests.push_back(onField(std::move(key), std::move(condition.test)));
    }
  }
  compiled.matches = allOf(std::move(tests));
  return compiled;
}

}  // namespace devserver
