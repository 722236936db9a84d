#include "QueryEngine.h"

namespace devserver {

std::variant<rapidjson::Document, QueryError> runQuery(const std::string&, const rapidjson::Value&,
                                                       ObjectSource&) {
  return QueryError{1, "queries are not available yet"};
}

}  // namespace devserver
