// The one way a query is refused: thrown while reading or running it, turned into a QueryError by runQuery.
#pragma once

#include <stdexcept>
#include <string>

namespace devserver {

// Every refusal of a query, whatever the part at fault, carries the backend's "invalid query" code.
inline constexpr int kInvalidQueryCode = 102;

class QueryFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace devserver
