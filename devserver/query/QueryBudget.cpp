/*
 * Enforces the bounds declared in QueryBudget, and each check throws a QueryFailure whose message
 * names its bound. The static checks look only at their argument. The counting methods keep
 * running totals in the one budget object that a query run shares through its context, so the
 * sub-queries, includes and regex matches of one request all draw on the same totals.
 */
#include "QueryBudget.h"

#include <algorithm>
#include <string>

#include "QueryFailure.h"

namespace devserver {

void QueryBudget::checkChoices(std::size_t count, std::string_view op) {
  if (count > kMaxChoices) {
    throw QueryFailure(std::string(op) + " holds more than " + std::to_string(kMaxChoices) + " values");
  }
}

void QueryBudget::checkClauses(std::size_t count) {
  if (count > kMaxClauses)
    throw QueryFailure("$or holds more than " + std::to_string(kMaxClauses) + " clauses");
}

void QueryBudget::checkPath(std::string_view path, std::string_view what) {
  // A path with n dots has n + 1 parts, so 16 dots (17 parts) is the first count refused.
  if (static_cast<std::size_t>(std::count(path.begin(), path.end(), '.')) >= kMaxPathSegments) {
    throw QueryFailure(std::string(what) + " has more than " + std::to_string(kMaxPathSegments) + " parts");
  }
}

void QueryBudget::countSubquery() {
  if (++subqueries_ > kMaxSubqueries) {
    throw QueryFailure("a query may hold at most " + std::to_string(kMaxSubqueries) + " sub-queries");
  }
}

void QueryBudget::checkSubqueryResults(std::size_t count) const {
  if (count > kMaxSubqueryResults) {
    throw QueryFailure("a sub-query matches more than " + std::to_string(kMaxSubqueryResults) +
                       " objects; narrow it or give it a limit");
  }
}

void QueryBudget::countIncludedObject() {
  if (++includedObjects_ > kMaxIncludedObjects) {
    throw QueryFailure("include would fetch more than " + std::to_string(kMaxIncludedObjects) + " objects");
  }
}

void QueryBudget::addRegexTime(std::chrono::steady_clock::duration spent) {
  regexTime_ += spent;
  if (regexTime_ > kMaxRegexTime) throw QueryFailure("$regex took too long to match");
}

}  // namespace devserver
