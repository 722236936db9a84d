#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Predicate.h"

// Rewrites predicates into the normal form queries are built from (an OR of ANDs of comparisons, with the
// comparisons common to every term taken out), quotes text for regular expressions, and makes the shared
// "not found" error. Every unsupported form raises NSInternalInconsistencyException.
class KMQueryUtilities {
 public:
  using PredicatePtr = platform::PredicatePtr;
  using Comparison = platform::ComparisonPredicate;
  using Compound = platform::CompoundPredicate;

  // An OR of ANDs may hold at most this many conjunctions while it is formed: a long predicate of ORs
  // inside ANDs would otherwise grow exponentially.
  static constexpr std::size_t kMaximumConjunctions = 1024;

  static PredicatePtr predicateByNormalizingPredicate(const PredicatePtr& predicate);
  static std::string regexStringForString(const std::string& string);
  static std::shared_ptr<platform::Error> objectNotFoundError();

  // The steps of the normal form, in the order they run.
  static PredicatePtr _normalizeToDNF(const PredicatePtr& predicate);
  static void assertNoPredicateModifiers(const PredicatePtr& predicate);
  static PredicatePtr removeBetween(const PredicatePtr& predicate);
  static PredicatePtr reverseYodaConditions(const PredicatePtr& predicate);
  static PredicatePtr removeNegation(const PredicatePtr& predicate);
  static PredicatePtr _negatePredicate(const PredicatePtr& predicate);
  static PredicatePtr asOrOfAnds(const PredicatePtr& predicate);
  static PredicatePtr _hoistCommonPredicates(const PredicatePtr& predicate);

  using CompoundBlock = std::function<PredicatePtr(const Compound&)>;
  // Given the comparison both as the pointer that holds it and as itself.
  using ComparisonBlock = std::function<PredicatePtr(const PredicatePtr&, const Comparison&)>;
  static PredicatePtr _mapPredicate(const PredicatePtr& predicate, const CompoundBlock& compoundBlock,
                                    const ComparisonBlock& comparisonBlock);
};
