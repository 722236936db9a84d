/*
 * Builds a query on one class, runs it, and reads or clears its cached results. The where, order
 * and key methods check that no run is outstanding and edit a mutable query state; predicates are
 * normalized and turned into the same calls, with conjuncts on one key combined or refused.
 * findParametersForState turns a state into wire parameters, encoding OR terms and nested
 * subqueries. A run copies the state, records a cancellation token source under the mutex so the
 * query reads as running, fetches the session token and hands the copy to the configured query
 * controller.
 */
#include "client/query/KMQuery.h"

#include "client/object/KMGeoPoint.h"
#include "client/object/KMObject.h"
#include "client/object/KMPointerObjectEncoder.h"
#include "client/query/KMCachedQueryController.h"
#include "client/query/KMQueryUtilities.h"
#include "client/runtime/KMCoreManager.h"
#include "client/runtime/Kumo.h"
#include "client/runtime/KumoManager.h"
#include "client/runtime/TLCancellationTokenSource.h"
#include "client/runtime/TLExecutor.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

namespace {

using platform::ComparisonPredicate;
using platform::CompoundPredicate;
using platform::Exception;
using platform::Expression;
using Operator = platform::ComparisonPredicate::Operator;

// Earth radii that turn a distance into the radians stored as $maxDistance: 10 miles is 10 /
// 3958.8, about 0.002526 radians.
constexpr double kEarthRadiusMiles = 3958.8;
constexpr double kEarthRadiusKilometers = 6371.0;

// Names a value's kind in error messages; an object value reports its own class name, and a type
// outside the switch falls back to "nil".
std::string valueClassName(const platform::Value& value) {
  switch (value.type()) {
    case platform::Value::Type::Nil:
      return "nil";
    case platform::Value::Type::Null:
      return "NSNull";
    case platform::Value::Type::Number:
      return "NSNumber";
    case platform::Value::Type::String:
      return "NSString";
    case platform::Value::Type::Date:
      return "NSDate";
    case platform::Value::Type::Data:
      return "NSData";
    case platform::Value::Type::Array:
      return "NSArray";
    case platform::Value::Type::Dictionary:
      return "NSDictionary";
    case platform::Value::Type::GeoPoint:
      return "KMGeoPoint";
    case platform::Value::Type::Object:
      return value.object()->className();
  }
  return "nil";
}

// Strings, numbers and dates can be ordered, so only they pass the greater-than and less-than
// checks.
bool isOrderable(const platform::Value& value) {
  return value.isString() || value.isNumber() || value.type() == platform::Value::Type::Date;
}

// Comparable adds null, geo points and cloud objects to the orderable kinds; arrays and
// dictionaries are refused.
bool isComparable(const platform::Value& value) {
  if (isOrderable(value) || value.isNull() || value.type() == platform::Value::Type::GeoPoint) return true;
  return value.object<KMObject>() != nullptr || value.object<KMGeoPoint>() != nullptr;
}

void assertComparableValue(const platform::Value& value) {
  if (!isComparable(value))
    Exception::raise(Exception::kInvalidArgument,
                     platform::format("Cannot do a comparison query for type: %@", valueClassName(value)));
}

void assertOrderableValue(const platform::Value& value) {
  if (!isOrderable(value))
    Exception::raise(
        Exception::kInvalidArgument,
        platform::format("Cannot do a query that requires ordering for type: %@", valueClassName(value)));
}

// The local datastore methods call this with true and the cache policy methods with false; a
// missing manager counts as no offline store.
void checkPinningEnabled(bool enabled) {
  const auto manager = Kumo::_currentManager();
  const bool loaded = manager && manager->isOfflineStoreLoaded();
  if (enabled && !loaded)
    Exception::raise(Exception::kInternalInconsistency, "Method requires Pinning enabled.");
  if (!enabled && loaded)
    Exception::raise(Exception::kInternalInconsistency, "Method not allowed when Pinning is enabled.");
}

// Turns an aggregate expression such as {1, 2} into the array [1, 2] of its constants.
platform::Array constantValuesOf(const Expression& aggregate) {
  platform::Array values;
  for (const auto& item : aggregate.collection()) values.push_back(item.constantValue());
  return values;
}

bool isAggregateArray(const Expression& expression) {
  return expression.type() == Expression::Type::Aggregate;
}

// The operator a comparison becomes on its key ("" for a bare equality), used to keep conjuncts on one key
// from replacing each other.
std::string conditionOperatorFor(const ComparisonPredicate& predicate) {
  const auto& right = predicate.rightExpression();
  switch (predicate.predicateOperatorType()) {
    case Operator::LessThan:
      return "$lt";
    case Operator::LessThanOrEqualTo:
      return "$lte";
    case Operator::GreaterThan:
      return "$gt";
    case Operator::GreaterThanOrEqualTo:
      return "$gte";
    case Operator::EqualTo:
      return "";
    case Operator::NotEqualTo:
      return "$ne";
    case Operator::BeginsWith:
      return "$regex";
    case Operator::In:
      // An IN against an evaluated object becomes an existence check, and a query constant becomes
      // a subquery match.
      if (right.type() == Expression::Type::EvaluatedObject) return "$exists";
      return right.constantValue().object<KMQuery>() ? "$inQuery" : "$in";
    // A custom selector gets here only as notContainedIn:, so it maps to the negated forms.
    case Operator::CustomSelector:
      if (right.type() == Expression::Type::EvaluatedObject) return "$exists";
      return right.constantValue().object<KMQuery>() ? "$notInQuery" : "$nin";
    // whereComparisonPredicate refuses every other operator before it calls this, so "?" is never
    // used there.
    default:
      return "?";
  }
}

// A nil constant becomes the null value, so key == nil compares with null; an aggregate becomes an
// array of its constants.
platform::Value comparisonValueFor(const ComparisonPredicate& predicate) {
  const auto& right = predicate.rightExpression();
  if (isAggregateArray(right)) return constantValuesOf(right);
  if (right.constantValue().isNil()) return platform::Value::null();
  return right.constantValue();
}

[[noreturn]] void raiseConflict(const std::string& key, const ComparisonPredicate& predicate) {
  Exception::raise(
      Exception::kInternalInconsistency,
      platform::format("A predicate had two conditions on the key %@ that cannot be combined. %@", key,
                       predicate.description()));
}

// Ordered union without repeats: [1, 2] with [2, 3] gives [1, 2, 3], and with 4 gives [1, 2, 4].
platform::Array appending(const platform::Array& base, const platform::Value& value) {
  platform::Array result = base;
  if (const auto more = value.array()) {
    for (const auto& item : *more)
      if (!result.contains(item)) result.push_back(item);
  } else if (!result.contains(value)) {
    result.push_back(value);
  }
  return result;
}

}  // namespace

KMQuery::KMQuery(Passkey, KMMutableQueryState state) : state_(std::move(state)) {}

KMQuery::Pointer KMQuery::queryWithClassName(const std::string& className) {
  return std::make_shared<KMQuery>(Passkey{}, KMMutableQueryState::stateWithKumoClassName(className));
}

KMQuery::Pointer KMQuery::queryWithState(const KMQueryState& state) {
  return std::make_shared<KMQuery>(Passkey{}, KMMutableQueryState(state));
}

KMQuery::Pointer KMQuery::queryForUser() {
  return queryWithClassName("_User");
}

// The class comes from the first subquery and every other one must match it, a missing class
// included. The subqueries are kept as query values under "$or" and are encoded only when
// parameters are built.
KMQuery::Pointer KMQuery::orQueryWithSubqueries(const std::vector<platform::Value>& queries) {
  if (queries.empty())
    Exception::raise(Exception::kInvalidArgument, "An `or` query needs at least one sub query.");
  std::optional<std::string> className;
  platform::Array subqueries;
  for (const auto& element : queries) {
    const auto query = element.object<KMQuery>();
    if (!query)
      Exception::raise(Exception::kInvalidArgument, "All elements should be instances of `KMQuery` class.");
    if (subqueries.empty())
      className = query->kumoClassName();
    else if (query->kumoClassName() != className)
      Exception::raise(Exception::kInvalidArgument,
                       "All sub queries of an `or` query should be on the same class.");
    subqueries.push_back(element);
  }
  auto result = queryWithClassName(className.value_or(""));
  // Subqueries without a class yield an OR query without one; the empty name passed above is
  // dropped here.
  if (!className) result->state_.setKumoClassName(std::nullopt);
  result->state_.setEqualityConditionWithObject(std::move(subqueries), "$or");
  return result;
}

KMQuery::Pointer KMQuery::orQueryWithSubqueries(const std::vector<Pointer>& queries) {
  std::vector<platform::Value> values;
  values.reserve(queries.size());
  for (const auto& query : queries) values.emplace_back(query);
  return orQueryWithSubqueries(values);
}

// Reads the running mark under the mutex that runAsync and cancel also take.
void KMQuery::checkIfCommandIsRunning() const {
  platform::MutexLock lock(mutex_);
  if (cancellationTokenSource_)
    Exception::raise(Exception::kInternalInconsistency,
                     "This query has an outstanding network connection. You have to wait until it's done.");
}

// Adds one operator next to any already on the key, unlike whereKeyEqualTo, which replaces the
// key's whole condition.
KMQuery::Pointer KMQuery::whereKeyCondition(const std::string& key, const std::string& condition,
                                            platform::Value object) {
  checkIfCommandIsRunning();
  state_.setConditionType(condition, std::move(object), key);
  return self();
}

KMQuery::Pointer KMQuery::whereKeyEqualTo(const std::string& key, const platform::Value& object) {
  checkIfCommandIsRunning();
  assertComparableValue(object);
  state_.setEqualityConditionWithObject(object, key);
  return self();
}

KMQuery::Pointer KMQuery::whereKeyNotEqualTo(const std::string& key, const platform::Value& object) {
  assertComparableValue(object);
  return whereKeyCondition(key, "$ne", object);
}

KMQuery::Pointer KMQuery::whereKeyGreaterThan(const std::string& key, const platform::Value& object) {
  assertOrderableValue(object);
  return whereKeyCondition(key, "$gt", object);
}

KMQuery::Pointer KMQuery::whereKeyGreaterThanOrEqualTo(const std::string& key,
                                                       const platform::Value& object) {
  assertOrderableValue(object);
  return whereKeyCondition(key, "$gte", object);
}

KMQuery::Pointer KMQuery::whereKeyLessThan(const std::string& key, const platform::Value& object) {
  assertOrderableValue(object);
  return whereKeyCondition(key, "$lt", object);
}

KMQuery::Pointer KMQuery::whereKeyLessThanOrEqualTo(const std::string& key, const platform::Value& object) {
  assertOrderableValue(object);
  return whereKeyCondition(key, "$lte", object);
}

KMQuery::Pointer KMQuery::whereKeyContainedIn(const std::string& key, const platform::Array& array) {
  return whereKeyCondition(key, "$in", array);
}

KMQuery::Pointer KMQuery::whereKeyNotContainedIn(const std::string& key, const platform::Array& array) {
  return whereKeyCondition(key, "$nin", array);
}

KMQuery::Pointer KMQuery::whereKeyContainsAllObjectsInArray(const std::string& key,
                                                            const platform::Array& array) {
  return whereKeyCondition(key, "$all", array);
}

// Both store the "$exists" operator, so calling both leaves only the later value.
KMQuery::Pointer KMQuery::whereKeyExists(const std::string& key) {
  return whereKeyCondition(key, "$exists", true);
}

KMQuery::Pointer KMQuery::whereKeyDoesNotExist(const std::string& key) {
  return whereKeyCondition(key, "$exists", false);
}

KMQuery::Pointer KMQuery::whereKeyNearGeoPoint(const std::string& key,
                                               const std::shared_ptr<KMGeoPoint>& point) {
  return whereKeyCondition(key, "$nearSphere", point);
}

KMQuery::Pointer KMQuery::whereKeyNearGeoPointWithinRadians(const std::string& key,
                                                            const std::shared_ptr<KMGeoPoint>& point,
                                                            double radians) {
  // Both operators land in one dictionary on the key: {"$nearSphere": point, "$maxDistance":
  // radians}.
  whereKeyCondition(key, "$nearSphere", point);
  return whereKeyCondition(key, "$maxDistance", radians);
}

KMQuery::Pointer KMQuery::whereKeyNearGeoPointWithinMiles(const std::string& key,
                                                          const std::shared_ptr<KMGeoPoint>& point,
                                                          double miles) {
  return whereKeyNearGeoPointWithinRadians(key, point, miles / kEarthRadiusMiles);
}

KMQuery::Pointer KMQuery::whereKeyNearGeoPointWithinKilometers(const std::string& key,
                                                               const std::shared_ptr<KMGeoPoint>& point,
                                                               double kilometers) {
  return whereKeyNearGeoPointWithinRadians(key, point, kilometers / kEarthRadiusKilometers);
}

KMQuery::Pointer KMQuery::whereKeyWithinGeoBoxFromSouthwest(const std::string& key,
                                                            const std::shared_ptr<KMGeoPoint>& southwest,
                                                            const std::shared_ptr<KMGeoPoint>& northeast) {
  // Gives {"$within": {"$box": [southwest, northeast]}}; a second box on the key replaces the
  // first.
  return whereKeyCondition(key, "$within",
                           platform::Dictionary{{"$box", platform::Array{southwest, northeast}}});
}

KMQuery::Pointer KMQuery::whereKeyMatchesRegex(const std::string& key, const std::string& regex) {
  return whereKeyCondition(key, "$regex", regex);
}

// With modifiers the key's whole condition becomes {"$regex", "$options"}, dropping any other
// operators on it; empty modifiers leave out "$options".
KMQuery::Pointer KMQuery::whereKeyMatchesRegex(const std::string& key, const std::string& regex,
                                               const std::string& modifiers) {
  checkIfCommandIsRunning();
  platform::Dictionary condition{{"$regex", regex}};
  if (!modifiers.empty()) condition.set("$options", modifiers);
  state_.setEqualityConditionWithObject(std::move(condition), key);
  return self();
}

// The text goes through regexStringForString before use; the prefix and suffix forms add the ^ and
// $ anchors around it.
KMQuery::Pointer KMQuery::whereKeyContainsString(const std::string& key, const std::string& substring) {
  return whereKeyMatchesRegex(key, KMQueryUtilities::regexStringForString(substring));
}

KMQuery::Pointer KMQuery::whereKeyHasPrefix(const std::string& key, const std::string& prefix) {
  return whereKeyMatchesRegex(key, "^" + KMQueryUtilities::regexStringForString(prefix));
}

KMQuery::Pointer KMQuery::whereKeyHasSuffix(const std::string& key, const std::string& suffix) {
  return whereKeyMatchesRegex(key, KMQueryUtilities::regexStringForString(suffix) + "$");
}

// The query is stored as a value and encoded into its own parameters, with its class name, when
// the outer parameters are built.
KMQuery::Pointer KMQuery::whereKeyMatchesQuery(const std::string& key, const Pointer& query) {
  return whereKeyCondition(key, "$inQuery", query);
}

KMQuery::Pointer KMQuery::whereKeyDoesNotMatchQuery(const std::string& key, const Pointer& query) {
  return whereKeyCondition(key, "$notInQuery", query);
}

// Stores {"$select": {"query": query, "key": otherKey}}; the nested query is encoded the same way
// as for $inQuery.
KMQuery::Pointer KMQuery::whereKeyMatchesKeyInQuery(const std::string& key, const std::string& otherKey,
                                                    const Pointer& query) {
  return whereKeyCondition(key, "$select", platform::Dictionary{{"query", query}, {"key", otherKey}});
}

KMQuery::Pointer KMQuery::whereKeyDoesNotMatchKeyInQuery(const std::string& key, const std::string& otherKey,
                                                         const Pointer& query) {
  return whereKeyCondition(key, "$dontSelect", platform::Dictionary{{"query", query}, {"key", otherKey}});
}

KMQuery::Pointer KMQuery::whereRelatedToObject(const std::shared_ptr<KMObject>& parent,
                                               const std::string& key) {
  state_.setRelationConditionWithObject(parent, key);
  return self();
}

// Ordering and keys.

KMQuery::Pointer KMQuery::orderByAscending(const std::string& key) {
  checkIfCommandIsRunning();
  // orderBy replaces the whole order, while addAscendingOrder and addDescendingOrder append a
  // further key after the existing ones.
  state_.sortByKey(key, true);
  return self();
}

KMQuery::Pointer KMQuery::orderByDescending(const std::string& key) {
  checkIfCommandIsRunning();
  state_.sortByKey(key, false);
  return self();
}

KMQuery::Pointer KMQuery::addAscendingOrder(const std::string& key) {
  checkIfCommandIsRunning();
  state_.addSortKey(key, true);
  return self();
}

KMQuery::Pointer KMQuery::addDescendingOrder(const std::string& key) {
  checkIfCommandIsRunning();
  state_.addSortKey(key, false);
  return self();
}

KMQuery::Pointer KMQuery::orderBySortDescriptor(const platform::SortDescriptor& descriptor) {
  // A descriptor without a key leaves the order as it is; one with a key replaces the order.
  if (!descriptor.key) return self();
  return descriptor.ascending ? orderByAscending(*descriptor.key) : orderByDescending(*descriptor.key);
}

KMQuery::Pointer KMQuery::orderBySortDescriptors(const std::vector<platform::SortDescriptor>& descriptors) {
  // Replaces the whole order with the descriptors' keys, in the descriptors' order.
  state_.addSortKeysFromSortDescriptors(descriptors);
  return self();
}

KMQuery::Pointer KMQuery::includeKey(const std::string& keyPath) {
  checkIfCommandIsRunning();
  state_.includeKey(keyPath);
  return self();
}

KMQuery::Pointer KMQuery::selectKeys(const std::optional<std::vector<std::string>>& keys) {
  checkIfCommandIsRunning();
  state_.selectKeys(keys);
  return self();
}

void KMQuery::redirectClassNameForKey(const std::string& key) {
  state_.redirectClassNameForKey(key);
}

// A missing name queries the whole local datastore; fromPin uses the "_default" pin name.
KMQuery::Pointer KMQuery::fromPinWithName(const std::optional<std::string>& name) {
  checkPinningEnabled(true);
  checkIfCommandIsRunning();
  state_.setQueriesLocalDatastore(true);
  state_.setLocalDatastorePinName(name);
  return self();
}

KMQuery::Pointer KMQuery::fromLocalDatastore() {
  return fromPinWithName(std::nullopt);
}

KMQuery::Pointer KMQuery::fromPin() {
  return fromPinWithName(std::string("_default"));
}

// A run that does not query the local datastore refuses ignoreACLs when it starts.
KMQuery::Pointer KMQuery::ignoreACLs() {
  checkPinningEnabled(true);
  checkIfCommandIsRunning();
  state_.setShouldIgnoreACLs(true);
  return self();
}

void KMQuery::setKumoClassName(const std::string& className) {
  checkIfCommandIsRunning();
  state_.setKumoClassName(className);
}

// Cache policies apply only while the offline store is not loaded; with it loaded, even reading
// the policy raises.
std::uint8_t KMQuery::cachePolicy() const {
  checkPinningEnabled(false);
  checkIfCommandIsRunning();
  return state_.cachePolicy();
}

void KMQuery::setCachePolicy(std::uint8_t policy) {
  checkPinningEnabled(false);
  checkIfCommandIsRunning();
  state_.setCachePolicy(policy);
}

// Predicates.

KMQuery::Pointer KMQuery::queryWithClassName(const std::string& className,
                                             const platform::PredicatePtr& predicate) {
  // A null predicate gives a plain query; any other is normalized first, after which only
  // comparisons, ORs and ANDs are accepted.
  if (!predicate) return queryWithClassName(className);
  return queryWithClassNameNormalizedPredicate(className,
                                               KMQueryUtilities::predicateByNormalizingPredicate(predicate));
}

KMQuery::Pointer KMQuery::queryWithClassNameNormalizedPredicate(const std::string& className,
                                                                const platform::PredicatePtr& predicate) {
  // A lone comparison becomes one condition on a fresh query.
  if (predicate->kind() == platform::Predicate::Kind::Comparison) {
    return queryWithClassName(className)->whereComparisonPredicate(
        std::static_pointer_cast<const ComparisonPredicate>(predicate));
  }
  const auto compound = std::dynamic_pointer_cast<const CompoundPredicate>(predicate);
  if (!compound) Exception::raise(Exception::kInternalInconsistency, "Unknown predicate type.");
  switch (compound->compoundPredicateType()) {
    case CompoundPredicate::Type::Or: {
      // Each OR term becomes its own subquery, at most four of them, joined by
      // orQueryWithSubqueries.
      if (compound->subpredicates().size() > 4)
        Exception::raise(
            Exception::kInternalInconsistency,
            "This query is too complex. It had an OR with >4 subpredicates after normalization.");
      std::vector<Pointer> subqueries;
      for (const auto& term : compound->subpredicates())
        subqueries.push_back(queryWithClassNameNormalizedPredicate(className, term));
      return orQueryWithSubqueries(subqueries);
    }
    case CompoundPredicate::Type::And: {
      // An AND may hold at most one OR: the OR becomes the base query and each comparison is then
      // added to it at the top level. Example: (a == 1 OR b == 2) AND c > 3 gives {"$or": [...],
      // "c": {"$gt": 3}}.
      platform::PredicatePtr orPredicate;
      std::vector<std::shared_ptr<const ComparisonPredicate>> comparisons;
      for (const auto& term : compound->subpredicates()) {
        const auto termCompound = std::dynamic_pointer_cast<const CompoundPredicate>(term);
        if (termCompound && termCompound->compoundPredicateType() == CompoundPredicate::Type::Or) {
          // A second OR in the same AND is refused rather than expanded.
          if (orPredicate)
            Exception::raise(Exception::kInternalInconsistency,
                             platform::format("A query had 2 ORs in an AND after normalization. %@",
                                              compound->description()));
          orPredicate = term;
          continue;
        }
        const auto comparison = std::dynamic_pointer_cast<const ComparisonPredicate>(term);
        // Any other term, such as a nested AND, is refused.
        if (!comparison)
          Exception::raise(Exception::kInternalInconsistency,
                           platform::format("A predicate had a non-comparison predicate inside an AND after "
                                            "normalization. %@",
                                            compound->description()));
        comparisons.push_back(comparison);
      }
      auto query = orPredicate ? queryWithClassNameNormalizedPredicate(className, orPredicate)
                               : queryWithClassName(className);
      for (const auto& comparison : comparisons) query->whereComparisonPredicate(comparison);
      return query;
    }
    // A NOT, or any other compound type, is refused.
    default:
      Exception::raise(
          Exception::kInternalInconsistency,
          platform::format("A predicate had a NOT after normalization. %@", compound->description()));
  }
}

// The left side must be a key path and the right a constant, so the key and value can be read off
// directly.
void KMQuery::assertKeyPathConstant(const ComparisonPredicate& predicate) {
  if (predicate.leftExpression().type() != Expression::Type::KeyPath ||
      predicate.rightExpression().type() != Expression::Type::ConstantValue)
    Exception::raise(
        Exception::kInternalInconsistency,
        platform::format("This predicate must have a key path and a constant. %@", predicate.description()));
}

KMQuery::Pointer KMQuery::whereComparisonPredicate(
    const std::shared_ptr<const ComparisonPredicate>& predicate) {
  const auto& left = predicate->leftExpression();
  const auto& right = predicate->rightExpression();
  const auto op = predicate->predicateOperatorType();
  const bool leftIsKeyPath = left.type() == Expression::Type::KeyPath;

  // Validate the form first, so that a refused predicate never touches the conditions.
  switch (op) {
    case Operator::LessThan:
    case Operator::LessThanOrEqualTo:
    case Operator::GreaterThan:
    case Operator::GreaterThanOrEqualTo:
    case Operator::EqualTo:
    case Operator::NotEqualTo:
    case Operator::BeginsWith:
      assertKeyPathConstant(*predicate);
      break;
    case Operator::Matches:
    case Operator::EndsWith:
    case Operator::Contains:
      Exception::raise(
          Exception::kInternalInconsistency,
          "Regex queries are not supported with [KMQuery queryWithClassName:predicate:]. Please try to "
          "structure your data so that you can use an equalTo or containedIn query.");
    case Operator::Like:
      Exception::raise(Exception::kInternalInconsistency, "LIKE is not supported by KMQuery.");
    // IN and NOT IN also accept an aggregate array or an evaluated object on the right; the
    // evaluated object turns them into existence checks.
    case Operator::In:
      if (!leftIsKeyPath || (right.type() != Expression::Type::ConstantValue && !isAggregateArray(right) &&
                             right.type() != Expression::Type::EvaluatedObject))
        Exception::raise(Exception::kInternalInconsistency,
                         "An IN predicate must have a key path and a constant.");
      break;
    case Operator::CustomSelector:
      // Only the notContainedIn: selector is accepted, and it is treated as NOT IN.
      if (predicate->customSelector() != "notContainedIn:")
        Exception::raise(Exception::kInternalInconsistency,
                         "Predicates with custom selectors are not supported.");
      if (!leftIsKeyPath || (right.type() != Expression::Type::ConstantValue && !isAggregateArray(right) &&
                             right.type() != Expression::Type::EvaluatedObject))
        Exception::raise(Exception::kInternalInconsistency,
                         "A NOT IN predicate must have a key path and a constant array.");
      break;
    default:
      Exception::raise(Exception::kInternalInconsistency,
                       platform::format("This comparison predicate is not supported. (%@)",
                                        static_cast<std::uint32_t>(op)));
  }

  // The key, operator and value are worked out once and used both for combining and for the final
  // call.
  const std::string& key = left.keyPath();
  const std::string conditionOperator = conditionOperatorFor(*predicate);
  const platform::Value value = comparisonValueFor(*predicate);

  // Conjuncts on one key combine or refuse; none silently replaces another.
  if (state_.conditions()) {
    // A conjunct on a key that already has a condition is combined here or refused; a key seen for
    // the first time goes straight to the final switch.
    if (const auto* existing = state_.conditions()->find(key)) {
      // This combining path checks for an outstanding run itself before it may rewrite the key;
      // the calls in the final switch do their own check.
      checkIfCommandIsRunning();
      // Existing bare value: an equal repeat is dropped and a different one conflicts. Any other
      // operator first turns it into {"$in": [value]}; example: a == 1 AND a > 0 gives {"$in":
      // [1], "$gt": 0}.
      if (!existing->dictionary()) {
        if (conditionOperator.empty()) {
          if (*existing == value) return self();
          raiseConflict(key, *predicate);
        }
        // A new $in beside an existing equality is refused rather than merged.
        if (conditionOperator == "$in") raiseConflict(key, *predicate);
        state_.setEqualityConditionWithObject(platform::Dictionary{{"$in", platform::Array{*existing}}}, key);
      } else {
        platform::Dictionary operators = *existing->dictionary();
        // An equality beside operators is added as a one-item $in unless $in is already there:
        // {"$gt": 0} with a == 5 gives {"$gt": 0, "$in": [5]}.
        if (conditionOperator.empty()) {
          if (operators.contains("$in")) raiseConflict(key, *predicate);
          // Checks the new value's kind, so an equality to an array or a dictionary is refused
          // here.
          if (!isComparable(value)) assertComparableValue(value);
          state_.setConditionType("$in", platform::Array{value}, key);
          return self();
        }
        // Exclusions merge into one $nin without repeats: {"$ne": 1} with a != 2 gives {"$nin":
        // [1, 2]}, and {"$nin": [1, 2]} with NOT IN {2, 3} gives {"$nin": [1, 2, 3]}. Without an
        // earlier exclusion, the new one falls through to the final switch.
        if (conditionOperator == "$ne" || conditionOperator == "$nin") {
          if (operators.contains("$ne") || operators.contains("$nin")) {
            if (conditionOperator == "$ne") assertComparableValue(value);
            platform::Array excluded;
            // The single $ne value and any $nin list are gathered first, then the new value is
            // added to them.
            if (const auto* ne = operators.find("$ne")) excluded.push_back(*ne);
            if (const auto* nin = operators.find("$nin")) excluded = appending(excluded, *nin);
            excluded = appending(excluded, value);
            operators.remove("$ne");
            operators.set("$nin", excluded);
            checkIfCommandIsRunning();
            state_.setEqualityConditionWithObject(std::move(operators), key);
            return self();
          }
        } else if (operators.contains(conditionOperator)) {
          // Any other operator already on the key, such as a second $gt, is refused.
          raiseConflict(key, *predicate);
        }
      }
    }
  }

  // Reached for a new key or for an operator that does not clash; these calls run the usual value
  // checks and merge into the key's operator dictionary.
  switch (op) {
    case Operator::LessThan:
      return whereKeyLessThan(key, value);
    case Operator::LessThanOrEqualTo:
      return whereKeyLessThanOrEqualTo(key, value);
    case Operator::GreaterThan:
      return whereKeyGreaterThan(key, value);
    case Operator::GreaterThanOrEqualTo:
      return whereKeyGreaterThanOrEqualTo(key, value);
    case Operator::EqualTo:
      return whereKeyEqualTo(key, value);
    case Operator::NotEqualTo:
      return whereKeyNotEqualTo(key, value);
    case Operator::BeginsWith:
      // A prefix that is not a string is matched by its description text.
      return whereKeyHasPrefix(key, value.string() ? *value.string() : value.description());
    case Operator::In:
      if (right.type() == Expression::Type::EvaluatedObject) return whereKeyExists(key);
      if (const auto query = value.object<KMQuery>()) return whereKeyMatchesQuery(key, query);
      return whereKeyCondition(key, "$in", value);
    // Only NOT IN reaches the default branch, through the notContainedIn: selector.
    default:
      if (right.type() == Expression::Type::EvaluatedObject) return whereKeyDoesNotExist(key);
      if (const auto query = value.object<KMQuery>()) return whereKeyDoesNotMatchQuery(key, query);
      return whereKeyCondition(key, "$nin", value);
  }
}

// Wire form.

namespace {

// Declared ahead because encodedWhere calls it before its definition.
platform::Value encodeSubqueryIfNeeded(const platform::Value& value);

// Builds the wire "where" dictionary: OR terms become their own where dictionaries, and every
// other value has nested subqueries encoded and objects turned into pointers.
platform::Dictionary encodedWhere(const platform::Dictionary& conditions) {
  platform::Dictionary where;
  const auto encoder = KMPointerObjectEncoder::objectEncoder();
  for (const auto& [key, value] : conditions) {
    if (key == "$or" && value.array()) {
      platform::Array terms;
      for (const auto& element : *value.array()) {
        const auto subquery = element.object<KMQuery>();
        // Entries of the OR list that are not queries are left out.
        if (!subquery) continue;
        const auto& state = subquery->state();
        // A negative limit means none is set, so even a limit of 0 is refused here.
        if (state.limit() >= 0)
          Exception::raise(Exception::kInvalidArgument, "OR queries do not support sub queries with limits");
        if (state.skip() != 0)
          Exception::raise(Exception::kInvalidArgument, "OR queries do not support sub queries with skip");
        if (state.sortKeys() && !state.sortKeys()->empty())
          Exception::raise(Exception::kInvalidArgument, "OR queries do not support sub queries with order");
        if (state.includedKeys() && !state.includedKeys()->empty())
          Exception::raise(Exception::kInvalidArgument,
                           "OR queries do not support sub-queries with includes");
        if (state.selectedKeys())
          Exception::raise(Exception::kInvalidArgument,
                           "OR queries do not support sub-queries with selectKeys");
        // Only the term's conditions are sent, without extra options; a term with no conditions is
        // sent as an empty dictionary.
        const auto parameters = KMQuery::findParametersForState(state, false);
        const auto* subWhere = parameters.find("where");
        terms.push_back(subWhere ? *subWhere : platform::Value(platform::Dictionary{}));
      }
      where.set(key, std::move(terms));
      continue;
    }
    where.set(key, encoder->encodeObject(encodeSubqueryIfNeeded(value)));
  }
  return where;
}

// Walks a condition dictionary and replaces each query inside it, at any depth of dictionaries, by
// its parameters with extras and its class name, null when unset. Example: {"$inQuery": q} becomes
// {"$inQuery": {"where": ..., "className": ...}}.
platform::Value encodeSubqueryIfNeeded(const platform::Value& value) {
  const auto dictionary = value.dictionary();
  if (!dictionary) return value;
  platform::Dictionary encoded;
  for (const auto& [key, item] : *dictionary) {
    if (const auto query = item.object<KMQuery>()) {
      auto parameters = KMQuery::findParametersForState(query->state(), true);
      parameters.set("className", query->kumoClassName() ? platform::Value(*query->kumoClassName())
                                                         : platform::Value::null());
      encoded.set(key, std::move(parameters));
    } else if (item.dictionary()) {
      encoded.set(key, encodeSubqueryIfNeeded(item));
    } else {
      encoded.set(key, item);
    }
  }
  return encoded;
}

// std::set iterates in sorted order, so {"b", "a"} always gives "a,b".
std::string joinedSorted(const std::set<std::string>& keys) {
  std::string text;
  for (const auto& key : keys) {
    if (!text.empty()) text += ",";
    text += key;
  }
  return text;
}

}  // namespace

// Limit and skip are sent as strings; a limit of 0 is sent but a skip of 0 is not. Extra options
// are copied only when withExtras is set, and "where" is left out when there are no conditions.
platform::Dictionary KMQuery::findParametersForState(const KMQueryState& state, bool withExtras) {
  platform::Dictionary parameters;
  if (const auto order = state.sortOrderString(); order && !order->empty()) parameters.set("order", *order);
  if (state.selectedKeys()) parameters.set("keys", joinedSorted(*state.selectedKeys()));
  if (state.includedKeys() && !state.includedKeys()->empty())
    parameters.set("include", joinedSorted(*state.includedKeys()));
  if (state.limit() >= 0) parameters.set("limit", std::to_string(static_cast<std::int32_t>(state.limit())));
  if (state.skip() > 0) parameters.set("skip", std::to_string(static_cast<std::int32_t>(state.skip())));
  if (withExtras && state.extraOptions())
    for (const auto& [key, value] : *state.extraOptions()) parameters.set(key, value);
  if (state.conditions() && !state.conditions()->empty())
    parameters.set("where", encodedWhere(*state.conditions()));
  return parameters;
}

// Identity.

KMQuery::Pointer KMQuery::copy() const {
  // Copies the state only, so later edits to the copy leave this query unchanged.
  return std::make_shared<KMQuery>(Passkey{}, state_);
}

std::string KMQuery::description() const {
  return platform::format("<KMQuery: %@>", platform::Value(state_.dictionaryRepresentation()));
}

// Equality and hash depend on the state alone, so two queries built the same way compare equal.
bool KMQuery::isEqual(const platform::Object& other) const {
  if (this == &other) return true;
  const auto query = dynamic_cast<const KMQuery*>(&other);
  return query && state_ == query->state_;
}

std::size_t KMQuery::hash() const {
  return state_.hash();
}

// Runs.

namespace {

// Resolved on each call from the configured manager's core manager.
std::shared_ptr<KMCachedQueryController> queryController() {
  return Kumo::_configuredManager()->coreManager()->queryController();
}

// Queries run with the current user's session, and their cached results are kept per session.
std::shared_ptr<TLTask<platform::Value>> currentSessionTokenAsync() {
  return Kumo::_configuredManager()->coreManager()->currentUserSessionTokenAsync();
}

std::optional<std::string> stringOf(const platform::Value& value) {
  if (const std::string* text = value.string()) return *text;
  return std::nullopt;
}

std::optional<std::string> currentSessionToken() {
  // Blocks until the session token task ends; a result that is not a string gives no token.
  return stringOf(currentSessionTokenAsync()->waitForResult(nullptr, false));
}

// The task-returning and blocking methods answer only once, so they refuse this policy.
void rejectCacheThenNetwork(const KMQueryState& state) {
  if (state.cachePolicy() == kKMCachePolicyCacheThenNetwork)
    Exception::raise(Exception::kInternalInconsistency,
                     "kKMCachePolicyCacheThenNetwork can only be used with methods that have a callback.");
}

}  // namespace

// True from a run's start until its end step or a cancel.
bool KMQuery::isRunning() const {
  platform::MutexLock lock(mutex_);
  return cancellationTokenSource_ != nullptr;
}

// The source is taken out under the lock and cancelled outside it; the query reads as idle at
// once, and the run's end step leaves any newer run's source in place.
void KMQuery::cancel() {
  std::shared_ptr<TLCancellationTokenSource> source;
  {
    platform::MutexLock lock(mutex_);
    source = std::move(cancellationTokenSource_);
    cancellationTokenSource_.reset();
  }
  if (source) source->cancel();
}

// A null after starts a run; otherwise the run continues after that task under the source already
// stored. Only a step with endsRun set clears the running mark when it finishes.
KMQuery::Task KMQuery::runAsync(RunKind kind, const KMQueryState& state, const Task& after, bool endsRun) {
  std::shared_ptr<TLCancellationTokenSource> source;
  if (!after) {
    // Refused before the query is marked, so a refused run never leaves it reading as running.
    if (!state.queriesLocalDatastore() && state.shouldIgnoreACLs())
      Exception::raise(Exception::kInternalInconsistency,
                       "`ignoreACLs` can only be used with Local Datastore queries.");
    // A fresh source for each run; the check and the store happen under one lock, so two
    // concurrent starts cannot both succeed.
    source = TLCancellationTokenSource::cancellationTokenSource();
    platform::MutexLock lock(mutex_);
    if (cancellationTokenSource_)
      Exception::raise(Exception::kInternalInconsistency,
                       "This query has an outstanding network connection. You have to wait until it's done.");
    cancellationTokenSource_ = source;
  } else {
    platform::MutexLock lock(mutex_);
    // A continued run picks up the current source; if cancel has taken it, the run ends as
    // cancelled.
    source = cancellationTokenSource_;
  }
  if (!source) return TLTask<platform::Value>::cancelledTask();
  const auto controller = queryController();
  const auto token = source->token();
  // A first run starts from an already finished task with an empty result.
  const Task start = after ? after : TLTask<platform::Value>::taskWithResult(platform::Value());
  // The session token is fetched when the run reaches this step, and the token cancels each step.
  const Task run = start->continueWithBlock(
      [controller, kind, state, token](const Task&) -> Task {
        return currentSessionTokenAsync()->continueWithSuccessBlock(
            [controller, kind, state, token](const Task& sessionTask) -> Task {
              const auto sessionToken = stringOf(sessionTask->result());
              return kind == RunKind::Find
                         ? controller->findObjectsAsyncForQueryState(state, token, sessionToken)
                         : controller->countObjectsAsyncForQueryState(state, token, sessionToken);
            },
            token);
      },
      token);
  if (!endsRun) return run;
  // The query is held until its run ends, so a caller that lets go of it still gets an answer.
  auto self = shared_from_this();
  // The source is cleared only if it is still this run's, so a run started after a cancel keeps
  // its own mark.
  return run->continueWithExecutor(TLExecutor::immediateExecutor(), [self, source](const Task& task) -> Task {
    {
      platform::MutexLock lock(self->mutex_);
      if (self->cancellationTokenSource_ == source) self->cancellationTokenSource_.reset();
    }
    return task;
  });
}

// Changes the policy on a copy, so the query's own policy stays as set.
KMQueryState KMQuery::stateCopyWithCachePolicy(std::uint8_t policy) const {
  KMQueryState copy = state_;
  copy.setCachePolicy(policy);
  return copy;
}

KMQuery::Task KMQuery::findObjectsInBackground() {
  // The run works on a snapshot, so edits made to the query afterwards do not reach it.
  const KMQueryState snapshot = state_;
  rejectCacheThenNetwork(snapshot);
  return runAsync(RunKind::Find, snapshot, nullptr, true);
}

KMQuery::Task KMQuery::countObjectsInBackground() {
  const KMQueryState snapshot = state_;
  rejectCacheThenNetwork(snapshot);
  return runAsync(RunKind::Count, snapshot, nullptr, true);
}

KMQuery::Task KMQuery::firstObjectAsync(std::uint8_t policy, const Task& after, bool endsRun) {
  // The limit of 1 is written to the query itself, so later runs keep it; the run then uses a copy
  // with the given policy.
  state_.setLimit(1);
  return runAsync(RunKind::Find, stateCopyWithCachePolicy(policy), after, endsRun)
      ->continueWithSuccessBlock([](const Task& task) -> Task {
        const platform::Value result = task->result();
        const platform::Array* objects = result.array();
        // An empty or missing result becomes an object-not-found error rather than a nil result;
        // with the limit of 1 the last object is the only one.
        if (!objects || objects->empty())
          return TLTask<platform::Value>::taskWithError(KMQueryUtilities::objectNotFoundError());
        return TLTask<platform::Value>::taskWithResult(objects->values().back());
      });
}

KMQuery::Task KMQuery::getFirstObjectInBackground() {
  rejectCacheThenNetwork(state_);
  // Checked before firstObjectAsync changes the limit.
  checkIfCommandIsRunning();
  return firstObjectAsync(state_.cachePolicy(), nullptr, true);
}

void KMQuery::prepareForObjectId(const std::string& objectId) {
  // A running query keeps its conditions: the check comes before they are reset.
  checkIfCommandIsRunning();
  // The query itself becomes a lookup of one id: limit 1, skip 0 and objectId as its only
  // condition.
  state_.setLimit(1);
  state_.setSkip(0);
  state_.removeAllConditions();
  state_.setEqualityConditionWithObject(objectId, "objectId");
}

KMQuery::Task KMQuery::getObjectInBackgroundWithId(const std::string& objectId) {
  // An empty id finishes at once with an empty result and leaves the query unchanged.
  if (objectId.empty()) return TLTask<platform::Value>::taskWithResult(platform::Value());
  rejectCacheThenNetwork(state_);
  prepareForObjectId(objectId);
  return firstObjectAsync(state_.cachePolicy(), nullptr, true);
}

platform::Array KMQuery::findObjects(platform::Error* error) {
  // Blocks until the run ends; a result that is not an array gives an empty array.
  const auto result = findObjectsInBackground()->waitForResult(error);
  return result.array() ? *result.array() : platform::Array{};
}

long long KMQuery::countObjects(platform::Error* error) {
  const auto result = countObjectsInBackground()->waitForResult(error);
  // Gives -1 when no number came back.
  return result.isNumber() ? result.integerValue() : -1;
}

std::shared_ptr<KMObject> KMQuery::getFirstObject(platform::Error* error) {
  return getFirstObjectInBackground()->waitForResult(error).object<KMObject>();
}

std::shared_ptr<KMObject> KMQuery::getObjectWithId(const std::string& objectId, platform::Error* error) {
  return getObjectInBackgroundWithId(objectId)->waitForResult(error).object<KMObject>();
}

std::shared_ptr<KMObject> KMQuery::getObjectOfClass(const std::string& className, const std::string& objectId,
                                                    platform::Error* error) {
  // Builds a one-off query on the class and blocks on it.
  return queryWithClassName(className)->getObjectWithId(objectId, error);
}

bool KMQuery::usesCacheThenNetwork() const {
  // Local datastore queries never use cache-then-network, whatever their policy.
  return !state_.queriesLocalDatastore() && state_.cachePolicy() == kKMCachePolicyCacheThenNetwork;
}

// The cache's answer first, then the network's: the network half runs under the same token, so cancel
// reaches it, and the query reads as running until it ends.
void KMQuery::callBackTwice(const std::function<Task(std::uint8_t, const Task&, bool)>& run,
                            ResultBlock block) {
  // The block is called twice, so both calls share it.
  const auto shared = std::make_shared<ResultBlock>(std::move(block));
  // The block sees the result of each run: first the cache's, then the network's.
  const auto callBack = [shared](const platform::Value& result,
                                 const std::shared_ptr<platform::Error>& error) {
    if (*shared) (*shared)(result, error);
  };
  // The cache run starts the run without ending it; the network run waits for the cache callback
  // task, continues under the same source whether or not the cache read failed, and ends the run.
  const Task cached =
      run(kKMCachePolicyCacheOnly, nullptr, false)->thenCallBackOnMainThreadAsync(ResultBlock(callBack));
  (void)run(kKMCachePolicyNetworkOnly, cached, true)->thenCallBackOnMainThreadAsync(ResultBlock(callBack));
}

void KMQuery::findObjectsInBackgroundWithBlock(ResultBlock block) {
  // Every other policy answers once, through the task path.
  if (!usesCacheThenNetwork()) {
    (void)findObjectsInBackground()->thenCallBackOnMainThreadAsync(std::move(block));
    return;
  }
  callBackTwice(
      [this](std::uint8_t policy, const Task& after, bool endsRun) {
        return runAsync(RunKind::Find, stateCopyWithCachePolicy(policy), after, endsRun);
      },
      std::move(block));
}

void KMQuery::countObjectsInBackgroundWithBlock(
    std::function<void(int, const std::shared_ptr<platform::Error>&)> block) {
  // -1 is passed on when the count did not come back as a number.
  ResultBlock adapted = [block = std::move(block)](const platform::Value& count,
                                                   const std::shared_ptr<platform::Error>& error) {
    if (block) block(count.isNumber() ? static_cast<int>(count.integerValue()) : -1, error);
  };
  if (!usesCacheThenNetwork()) {
    (void)countObjectsInBackground()->thenCallBackOnMainThreadAsync(std::move(adapted));
    return;
  }
  callBackTwice(
      [this](std::uint8_t policy, const Task& after, bool endsRun) {
        return runAsync(RunKind::Count, stateCopyWithCachePolicy(policy), after, endsRun);
      },
      std::move(adapted));
}

void KMQuery::getFirstObjectInBackgroundWithBlock(ResultBlock block) {
  if (!usesCacheThenNetwork()) {
    (void)getFirstObjectInBackground()->thenCallBackOnMainThreadAsync(std::move(block));
    return;
  }
  // Checked before firstObjectAsync changes the limit, as in getFirstObjectInBackground.
  checkIfCommandIsRunning();
  callBackTwice([this](std::uint8_t policy, const Task& after,
                       bool endsRun) { return firstObjectAsync(policy, after, endsRun); },
                std::move(block));
}

void KMQuery::getObjectInBackgroundWithId(const std::string& objectId, ResultBlock block) {
  // An empty id always takes the single path, which answers with an empty result.
  if (objectId.empty() || !usesCacheThenNetwork()) {
    (void)getObjectInBackgroundWithId(objectId)->thenCallBackOnMainThreadAsync(std::move(block));
    return;
  }
  // prepareForObjectId checks that no run is outstanding before it rewrites the conditions.
  prepareForObjectId(objectId);
  callBackTwice([this](std::uint8_t policy, const Task& after,
                       bool endsRun) { return firstObjectAsync(policy, after, endsRun); },
                std::move(block));
}

// Cached results.

bool KMQuery::hasCachedResult() const {
  // Blocks for the session token because cached results are looked up with it.
  return queryController()->hasCachedResultForQueryState(state_, currentSessionToken());
}

void KMQuery::clearCachedResult() const {
  queryController()->clearCachedResultForQueryState(state_, currentSessionToken());
}

// Clears every cached query result, not only this query's.
void KMQuery::clearAllCachedResults() {
  queryController()->clearAllCachedResults();
}
