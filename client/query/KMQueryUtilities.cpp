/*
 * Rewrites a predicate into the shape that query conditions can express, and escapes text for
 * regex matching. predicateByNormalizingPredicate runs _normalizeToDNF and then
 * _hoistCommonPredicates. The first rejects comparison modifiers, splits BETWEEN, flips
 * comparisons with the constant on the left, pushes NOT down onto comparisons, and flattens the
 * result into an OR of ANDs. The second pulls conjuncts shared by every OR branch out into an
 * outer AND. All passes walk the tree through _mapPredicate, and any shape they cannot express
 * raises an internal-inconsistency exception.
 */
#include "client/query/KMQueryUtilities.h"

#include <unordered_set>
#include <vector>

#include "client/runtime/KMErrorUtilities.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

namespace {

using platform::ComparisonPredicate;
using platform::CompoundPredicate;
using platform::Expression;
using platform::PredicatePtr;
using Op = ComparisonPredicate::Operator;
using CompoundType = CompoundPredicate::Type;

// Every failure in this file goes through here; [[noreturn]] lets functions such as _mapPredicate
// end on a raise without a return.
[[noreturn]] void raise(const std::string& reason) {
  platform::Exception::raise(platform::Exception::kInternalInconsistency, reason);
}

// The kind is checked before the static_cast; any other kind gives nullptr, which callers use as
// the "not this kind" test.
const ComparisonPredicate* asComparison(const PredicatePtr& predicate) {
  return predicate->kind() == platform::Predicate::Kind::Comparison
             ? static_cast<const ComparisonPredicate*>(predicate.get())
             : nullptr;
}

const CompoundPredicate* asCompound(const PredicatePtr& predicate) {
  return predicate->kind() == platform::Predicate::Kind::Compound
             ? static_cast<const CompoundPredicate*>(predicate.get())
             : nullptr;
}

// The new comparison keeps the modifier and options of the one it replaces, so options such as
// case-insensitivity survive splitting, flipping and negation.
PredicatePtr comparisonLike(Expression left, Expression right, Op op, const ComparisonPredicate& like) {
  return ComparisonPredicate::create(std::move(left), std::move(right), op,
                                     like.comparisonPredicateModifier(), like.options());
}

// A single conjunct stands alone; several are joined.
PredicatePtr joined(CompoundType type, std::vector<PredicatePtr> terms) {
  // For example, a single conjunct p comes back as p rather than AND(p).
  if (terms.size() == 1) return terms.front();
  return CompoundPredicate::create(type, std::move(terms));
}

using PredicateSet =
    std::unordered_set<PredicatePtr, platform::PredicatePtrHash, platform::PredicatePtrEqual>;

// A term that is not an AND counts as a list of one conjunct.
std::vector<PredicatePtr> conjunctsOf(const PredicatePtr& term) {
  if (const auto* compound = asCompound(term);
      compound && compound->compoundPredicateType() == CompoundType::And)
    return compound->subpredicates();
  return {term};
}

}  // namespace

PredicatePtr KMQueryUtilities::predicateByNormalizingPredicate(const PredicatePtr& predicate) {
  // DNF comes first, because hoisting only looks at a top-level OR whose branches are ANDs or
  // single comparisons.
  return _hoistCommonPredicates(_normalizeToDNF(predicate));
}

// \Q...\E quotes the text literally, but a "\E" inside would end the quote early. Each one is
// replaced by a quote close, an escaped backslash and E, and a reopened quote. For example, a\Eb
// becomes \Qa\E\\E\Qb\E. The ++i skips the E already written.
std::string KMQueryUtilities::regexStringForString(const std::string& string) {
  std::string escaped;
  for (std::size_t i = 0; i < string.size(); ++i) {
    if (string.compare(i, 2, "\\E") == 0) {
      escaped += "\\E\\\\E\\Q";
      ++i;
    } else {
      escaped += string[i];
    }
  }
  return "\\Q" + escaped + "\\E";
}

std::shared_ptr<platform::Error> KMQueryUtilities::objectNotFoundError() {
  return KMErrorUtilities::errorWithCode(KMErrorCode::kObjectNotFound, "No results matched the query.");
}

PredicatePtr KMQueryUtilities::_mapPredicate(const PredicatePtr& predicate,
                                             const CompoundBlock& compoundBlock,
                                             const ComparisonBlock& comparisonBlock) {
  // A compound block, when given, takes over the whole subtree and must do its own descent.
  // Without one, the children are mapped and rebuilt under the same compound type.
  if (const auto* compound = asCompound(predicate)) {
    if (compoundBlock) return compoundBlock(*compound);
    std::vector<PredicatePtr> walked;
    walked.reserve(compound->subpredicates().size());
    for (const auto& sub : compound->subpredicates())
      walked.push_back(_mapPredicate(sub, compoundBlock, comparisonBlock));
    return CompoundPredicate::create(compound->compoundPredicateType(), std::move(walked));
  }
  // Without a comparison block, a comparison is returned unchanged; any other predicate kind
  // raises.
  if (const auto* comparison = asComparison(predicate))
    return comparisonBlock ? comparisonBlock(predicate, *comparison) : predicate;
  raise("NSExpression predicates are not supported.");
}

PredicatePtr KMQueryUtilities::_normalizeToDNF(const PredicatePtr& predicate) {
  assertNoPredicateModifiers(predicate);
  // The order matters. BETWEEN must be gone before negation, which raises on it. Flipping first
  // turns NOT(5 IN tags) into NOT(tags == 5) and then into tags != 5. Negation must be gone before
  // asOrOfAnds, which rejects NOT. A non-compound result skips asOrOfAnds, which raises for those.
  PredicatePtr normal = removeNegation(reverseYodaConditions(removeBetween(predicate)));
  return asCompound(normal) ? asOrOfAnds(normal) : normal;
}

void KMQueryUtilities::assertNoPredicateModifiers(const PredicatePtr& predicate) {
  // The block is used only for its check; it returns nullptr and the mapped tree is thrown away.
  // With no compound block, every comparison in the tree is visited.
  _mapPredicate(predicate, nullptr, [&](const PredicatePtr&, const Comparison& comparison) -> PredicatePtr {
    const auto modifier = comparison.comparisonPredicateModifier();
    if (modifier != Comparison::Modifier::Direct)
      raise(platform::format("Unsupported comparison predicate modifier %zd.",
                             static_cast<long long>(modifier)));
    return nullptr;
  });
}

PredicatePtr KMQueryUtilities::removeBetween(const PredicatePtr& predicate) {
  return _mapPredicate(
      predicate, nullptr, [](const PredicatePtr& self, const Comparison& comparison) -> PredicatePtr {
        if (comparison.predicateOperatorType() != Op::Between) return self;
        const Expression& right = comparison.rightExpression();
        std::vector<Expression> bounds;
        // The bounds may come from an aggregate or from a constant array; for example, x BETWEEN
        // {1, 5} becomes AND(x >= 1, x <= 5).
        if (right.type() == Expression::Type::Aggregate) {
          bounds = right.collection();
        } else if (right.type() == Expression::Type::ConstantValue) {
          const auto* array = right.constantValue().array();
          if (!array) raise("The right-hand side of a BETWEEN operation must be an array.");
          for (const auto& item : *array) bounds.push_back(Expression::constant(item));
        } else {
          raise("The right-hand side of a BETWEEN operation must be a value or literal.");
        }
        if (bounds.size() != 2) raise("The right-hand side of a BETWEEN operation must have 2 items.");
        return CompoundPredicate::andPredicate(
            {comparisonLike(comparison.leftExpression(), bounds[0], Op::GreaterThanOrEqualTo, comparison),
             comparisonLike(comparison.leftExpression(), bounds[1], Op::LessThanOrEqualTo, comparison)});
      });
}

PredicatePtr KMQueryUtilities::reverseYodaConditions(const PredicatePtr& predicate) {
  // For example, 5 < age becomes age > 5. Operators without a mirror here, or comparisons not
  // shaped constant-versus-key, stay as they are.
  return _mapPredicate(predicate, nullptr, [](const PredicatePtr& self, const Comparison& c) -> PredicatePtr {
    const bool yoda = c.leftExpression().type() == Expression::Type::ConstantValue &&
                      c.rightExpression().type() == Expression::Type::KeyPath;
    if (!yoda) return self;
    std::optional<Op> reversed;
    switch (c.predicateOperatorType()) {
      case Op::LessThan:
        reversed = Op::GreaterThan;
        break;
      case Op::LessThanOrEqualTo:
        reversed = Op::GreaterThanOrEqualTo;
        break;
      case Op::GreaterThan:
        reversed = Op::LessThan;
        break;
      case Op::GreaterThanOrEqualTo:
        reversed = Op::LessThanOrEqualTo;
        break;
      case Op::EqualTo:
        reversed = Op::EqualTo;
        break;
      case Op::NotEqualTo:
        reversed = Op::NotEqualTo;
        break;
      // A constant IN a key means that the key's array holds the constant.
      case Op::In:
        reversed = Op::EqualTo;
        break;
      default:
        break;
    }
    if (!reversed) return self;
    return comparisonLike(c.rightExpression(), c.leftExpression(), *reversed, c);
  });
}

PredicatePtr KMQueryUtilities::removeNegation(const PredicatePtr& predicate) {
  return _mapPredicate(
      predicate,
      [](const Compound& compound) -> PredicatePtr {
        std::vector<PredicatePtr> processed;
        // This block replaces the walk, so it recurses itself. Only the first child of a NOT is
        // used, and a NOT with no children reaches _negatePredicate as nullptr and raises.
        for (const auto& sub : compound.subpredicates()) processed.push_back(removeNegation(sub));
        if (compound.compoundPredicateType() == CompoundType::Not)
          return _negatePredicate(processed.empty() ? nullptr : processed.front());
        return CompoundPredicate::create(compound.compoundPredicateType(), std::move(processed));
      },
      nullptr);
}

PredicatePtr KMQueryUtilities::_negatePredicate(const PredicatePtr& predicate) {
  if (!predicate) raise("This compound predicate cannot be negated. (0)");
  return _mapPredicate(
      predicate,
      [](const Compound& compound) -> PredicatePtr {
        const auto& subs = compound.subpredicates();
        switch (compound.compoundPredicateType()) {
          // NOT NOT p gives p directly.
          case CompoundType::Not:
            return subs.front();
          case CompoundType::And:
          // De Morgan's laws apply: NOT(a AND b) becomes NOT a OR NOT b, with each side negated
          // recursively.
          case CompoundType::Or: {
            std::vector<PredicatePtr> negated;
            for (const auto& sub : subs) negated.push_back(_negatePredicate(sub));
            return CompoundPredicate::create(
                compound.compoundPredicateType() == CompoundType::And ? CompoundType::Or : CompoundType::And,
                std::move(negated));
          }
        }
        raise(platform::format("This compound predicate cannot be negated. (%zd)",
                               static_cast<long long>(compound.compoundPredicateType())));
      },
      [](const PredicatePtr&, const Comparison& c) -> PredicatePtr {
        const auto negate = [&](Op op) {
          return comparisonLike(c.leftExpression(), c.rightExpression(), op, c);
        };
        // Each comparison is negated by swapping in its complementary operator, for example a < 3
        // becomes a >= 3. IN has no complementary operator, so it becomes the custom selector
        // notContainedIn:.
        switch (c.predicateOperatorType()) {
          case Op::LessThan:
            return negate(Op::GreaterThanOrEqualTo);
          case Op::LessThanOrEqualTo:
            return negate(Op::GreaterThan);
          case Op::GreaterThan:
            return negate(Op::LessThanOrEqualTo);
          case Op::GreaterThanOrEqualTo:
            return negate(Op::LessThan);
          case Op::EqualTo:
            return negate(Op::NotEqualTo);
          case Op::NotEqualTo:
            return negate(Op::EqualTo);
          case Op::In:
            return Comparison::createWithCustomSelector(c.leftExpression(), c.rightExpression(),
                                                        "notContainedIn:");
          case Op::Between:
            raise("A BETWEEN predicate was found after they should have been removed.");
          default:
            raise(platform::format("This comparison predicate cannot be negated. (%@)", c.description()));
        }
      });
}

PredicatePtr KMQueryUtilities::asOrOfAnds(const PredicatePtr& predicate) {
  const auto* compound = asCompound(predicate);
  if (!compound || (compound->compoundPredicateType() != CompoundType::Or &&
                    compound->compoundPredicateType() != CompoundType::And))
    raise("[KMQuery asOrOfAnds:] was passed a compound query that wasn't OR or AND.");

  std::vector<PredicatePtr> subs;
  // Children are flattened first, so every compound sub below is already an OR or an AND of
  // leaves.
  for (const auto& sub : compound->subpredicates()) subs.push_back(asCompound(sub) ? asOrOfAnds(sub) : sub);

  // Nested ORs are spliced in: OR(a, OR(b, c)) becomes OR(a, b, c).
  if (compound->compoundPredicateType() == CompoundType::Or) {
    std::vector<PredicatePtr> terms;
    for (const auto& sub : subs) {
      const auto* inner = asCompound(sub);
      if (inner && inner->compoundPredicateType() == CompoundType::Or) {
        terms.insert(terms.end(), inner->subpredicates().begin(), inner->subpredicates().end());
      } else {
        terms.push_back(sub);
      }
    }
    return joined(CompoundType::Or, std::move(terms));
  }

  // Starts with one empty conjunction so that the first term has something to extend. For AND(a,
  // OR(b, c)) the list goes from [[]] to [[a]] and then to [[a, b], [a, c]], giving OR(AND(a, b),
  // AND(a, c)).
  std::vector<std::vector<PredicatePtr>> conjunctions(1);
  for (const auto& sub : subs) {
    std::vector<std::vector<PredicatePtr>> next;
    const auto* inner = asCompound(sub);
    if (inner && inner->compoundPredicateType() == CompoundType::Or) {
      // The number of conjunctions multiplies with each OR distributed, so the product is checked
      // before expanding.
      if (conjunctions.size() * inner->subpredicates().size() > kMaximumConjunctions)
        raise("This query is too complex. It had an OR with >4 subpredicates after normalization.");
      for (const auto& conjunction : conjunctions) {
        for (const auto& term : inner->subpredicates()) {
          auto extended = conjunction;
          const auto* termAnd = asCompound(term);
          if (termAnd && termAnd->compoundPredicateType() == CompoundType::And) {
            extended.insert(extended.end(), termAnd->subpredicates().begin(), termAnd->subpredicates().end());
          } else {
            extended.push_back(term);
          }
          next.push_back(std::move(extended));
        }
      }
    } else if (inner && inner->compoundPredicateType() == CompoundType::And) {
      for (auto conjunction : conjunctions) {
        conjunction.insert(conjunction.end(), inner->subpredicates().begin(), inner->subpredicates().end());
        next.push_back(std::move(conjunction));
      }
    } else if (!inner) {
      for (auto conjunction : conjunctions) {
        conjunction.push_back(sub);
        next.push_back(std::move(conjunction));
      }
    } else {
      raise("[KMQuery asOrOfAnds:] found a compound query that wasn't OR or AND.");
    }
    conjunctions = std::move(next);
  }
  std::vector<PredicatePtr> terms;
  for (auto& conjunction : conjunctions) {
    // A conjunction can only be empty when the AND had no children; it is left out of the result.
    if (!conjunction.empty()) terms.push_back(joined(CompoundType::And, std::move(conjunction)));
  }
  return joined(CompoundType::Or, std::move(terms));
}

PredicatePtr KMQueryUtilities::_hoistCommonPredicates(const PredicatePtr& predicate) {
  const auto* compound = asCompound(predicate);
  // Only a top-level OR can share conjuncts across branches; anything else is returned unchanged.
  if (!compound || compound->compoundPredicateType() != CompoundType::Or) return predicate;

  std::vector<std::vector<PredicatePtr>> terms;
  for (const auto& term : compound->subpredicates()) terms.push_back(conjunctsOf(term));
  // The common conjuncts, in the order of the first term.
  std::vector<PredicatePtr> common;
  PredicateSet seen;
  for (const auto& candidate : terms.front()) {
    // A conjunct repeated within the first term is hoisted once.
    if (!seen.insert(candidate).second) continue;
    bool everywhere = true;
    for (std::size_t i = 1; i < terms.size() && everywhere; ++i) {
      const PredicateSet others(terms[i].begin(), terms[i].end());
      everywhere = others.contains(candidate);
    }
    if (everywhere) common.push_back(candidate);
  }
  if (common.empty()) return predicate;

  const PredicateSet commonSet(common.begin(), common.end());
  std::vector<PredicatePtr> remaining;
  for (auto& term : terms) {
    std::erase_if(term, [&](const PredicatePtr& conjunct) { return commonSet.contains(conjunct); });
    // If a branch holds only common conjuncts, that branch implies the whole OR, so the result is
    // just the common part: OR(a, AND(a, b)) gives a.
    if (term.empty()) return joined(CompoundType::And, common);
    remaining.push_back(joined(CompoundType::And, std::move(term)));
  }
  // The result is the OR of the remainders followed by the common conjuncts: OR(AND(a, b), AND(a,
  // c)) gives AND(OR(b, c), a).
  std::vector<PredicatePtr> result{CompoundPredicate::orPredicate(std::move(remaining))};
  result.insert(result.end(), common.begin(), common.end());
  return CompoundPredicate::andPredicate(std::move(result));
}
