// What one query request may spend, so that no request holds a worker for long: sizes of operands, the
// number of sub-queries and included objects, and the time spent matching regular expressions.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace devserver {

class QueryBudget {
 public:
  static constexpr std::size_t kMaxChoices = 1000;  // elements of $in, $nin and $all
  static constexpr std::size_t kMaxClauses = 100;   // clauses of one $or
  static constexpr int kMaxSubqueries = 10;
  static constexpr std::size_t kMaxSubqueryResults = 10000;
  static constexpr std::size_t kMaxIncludedObjects = 10000;
  static constexpr std::size_t kMaxPathSegments = 16;  // of a dotted key or include path
  static constexpr std::chrono::milliseconds kMaxRegexTime{1000};

  // Each throws QueryFailure once past its bound.
  static void checkChoices(std::size_t count, std::string_view op);
  static void checkClauses(std::size_t count);
  static void checkPath(std::string_view path, std::string_view what);
  void countSubquery();
  void checkSubqueryResults(std::size_t count) const;
  void countIncludedObject();
  void addRegexTime(std::chrono::steady_clock::duration spent);

 private:
  int subqueries_ = 0;
  std::size_t includedObjects_ = 0;
  std::chrono::steady_clock::duration regexTime_{};
};

}  // namespace devserver
