// Runs the stand-in backend's object queries: `where` matching, ordering, paging, projection and includes.
#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ScanFilter.h"

namespace devserver {

// What a query reads. Objects are in the JSON form of REST replies: "objectId", "createdAt", "updatedAt"
// (ISO strings), every field (pointers as {"__type":"Pointer",...}, relations as
// {"__type":"Relation","className":..}), and "ACL" when set. The source itself leaves out what the requesting
// session may not read.
class ObjectSource {
 public:
  // Returns false to end the scan early.
  using Visitor = std::function<bool(rapidjson::Document& object)>;

  virtual ~ObjectSource() = default;
  // Hands the readable objects of the class to `visit` one at a time, by createdAt and then objectId. It may
  // leave out objects that fail `filter`, and must keep every object that meets it.
  virtual void scan(const std::string& className, const ScanFilter& filter, const Visitor& visit) = 0;
  virtual std::optional<rapidjson::Document> readableObject(const std::string& className,
                                                            const std::string& objectId) = 0;
  // Object ids of the members of the relation stored under `key` of the parent object.
  virtual std::vector<std::string> relationMembers(const std::string& parentClass,
                                                   const std::string& parentId, const std::string& key) = 0;
};

struct QueryError {
  int code;
  std::string message;
};

// Query parameters as the request decoded them: a JSON object whose values may be strings (where as JSON
// text, limit/skip/count as decimal strings, keys/include/order comma-joined) or already-parsed JSON
// values/numbers. Runs the query over `className` and returns the reply body: {"results": [...]} plus "count"
// when count was asked (with limit 0: only the count), plus "className" when redirectClassNameForKey
// redirected it.
std::variant<rapidjson::Document, QueryError> runQuery(const std::string& className,
                                                       const rapidjson::Value& params, ObjectSource& source);

}  // namespace devserver
