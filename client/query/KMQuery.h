#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/query/KMMutableQueryState.h"
#include "client/runtime/TLTask.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Predicate.h"
#include "platform/foundation/SortDescriptor.h"
#include "platform/foundation/ThreadAnnotations.h"

class KMObject;
class KMGeoPoint;
class TLCancellationTokenSource;

// A query on one backend class: narrowed with conditions, ordered, limited, and run. It keeps its whole
// description in one mutable state; builders refuse to change it while a run is in flight.
class KMQuery : public platform::Object, public std::enable_shared_from_this<KMQuery> {
  struct Passkey {};

 public:
  using Pointer = std::shared_ptr<KMQuery>;

  KMQuery(Passkey, KMMutableQueryState state);

  static Pointer queryWithClassName(const std::string& className);
  static Pointer queryWithState(const KMQueryState& state);
  // Nil gives a query without conditions. Raises NSInternalInconsistencyException for forms that cannot
  // be expressed as conditions.
  static Pointer queryWithClassName(const std::string& className, const platform::PredicatePtr& predicate);
  static Pointer queryWithClassNameNormalizedPredicate(const std::string& className,
                                                       const platform::PredicatePtr& predicate);
  // Raises NSInvalidArgumentException for an empty list, a non-query element or queries on two classes.
  static Pointer orQueryWithSubqueries(const std::vector<platform::Value>& queries);
  static Pointer orQueryWithSubqueries(const std::vector<Pointer>& queries);
  static Pointer queryForUser();

  // Conditions; each returns the query.
  Pointer whereKeyEqualTo(const std::string& key, const platform::Value& object);
  Pointer whereKeyNotEqualTo(const std::string& key, const platform::Value& object);
  Pointer whereKeyGreaterThan(const std::string& key, const platform::Value& object);
  Pointer whereKeyGreaterThanOrEqualTo(const std::string& key, const platform::Value& object);
  Pointer whereKeyLessThan(const std::string& key, const platform::Value& object);
  Pointer whereKeyLessThanOrEqualTo(const std::string& key, const platform::Value& object);
  Pointer whereKeyContainedIn(const std::string& key, const platform::Array& array);
  Pointer whereKeyNotContainedIn(const std::string& key, const platform::Array& array);
  Pointer whereKeyContainsAllObjectsInArray(const std::string& key, const platform::Array& array);
  Pointer whereKeyExists(const std::string& key);
  Pointer whereKeyDoesNotExist(const std::string& key);
  Pointer whereKeyNearGeoPoint(const std::string& key, const std::shared_ptr<KMGeoPoint>& point);
  Pointer whereKeyNearGeoPointWithinRadians(const std::string& key, const std::shared_ptr<KMGeoPoint>& point,
                                            double radians);
  Pointer whereKeyNearGeoPointWithinMiles(const std::string& key, const std::shared_ptr<KMGeoPoint>& point,
                                          double miles);
  Pointer whereKeyNearGeoPointWithinKilometers(const std::string& key,
                                               const std::shared_ptr<KMGeoPoint>& point, double kilometers);
  Pointer whereKeyWithinGeoBoxFromSouthwest(const std::string& key,
                                            const std::shared_ptr<KMGeoPoint>& southwest,
                                            const std::shared_ptr<KMGeoPoint>& northeast);
  Pointer whereKeyMatchesRegex(const std::string& key, const std::string& regex);
  Pointer whereKeyMatchesRegex(const std::string& key, const std::string& regex,
                               const std::string& modifiers);
  Pointer whereKeyContainsString(const std::string& key, const std::string& substring);
  Pointer whereKeyHasPrefix(const std::string& key, const std::string& prefix);
  Pointer whereKeyHasSuffix(const std::string& key, const std::string& suffix);
  Pointer whereKeyMatchesQuery(const std::string& key, const Pointer& query);
  Pointer whereKeyDoesNotMatchQuery(const std::string& key, const Pointer& query);
  Pointer whereKeyMatchesKeyInQuery(const std::string& key, const std::string& otherKey,
                                    const Pointer& query);
  Pointer whereKeyDoesNotMatchKeyInQuery(const std::string& key, const std::string& otherKey,
                                         const Pointer& query);
  Pointer whereRelatedToObject(const std::shared_ptr<KMObject>& parent, const std::string& key);
  Pointer whereComparisonPredicate(const std::shared_ptr<const platform::ComparisonPredicate>& predicate);
  static void assertKeyPathConstant(const platform::ComparisonPredicate& predicate);

  // Ordering and keys.
  Pointer orderByAscending(const std::string& key);
  Pointer orderByDescending(const std::string& key);
  Pointer addAscendingOrder(const std::string& key);
  Pointer addDescendingOrder(const std::string& key);
  Pointer orderBySortDescriptor(const platform::SortDescriptor& descriptor);
  Pointer orderBySortDescriptors(const std::vector<platform::SortDescriptor>& descriptors);
  Pointer includeKey(const std::string& keyPath);
  Pointer selectKeys(const std::optional<std::vector<std::string>>& keys);
  void redirectClassNameForKey(const std::string& key);

  // The offline store; each requires it to be loaded.
  Pointer fromPinWithName(const std::optional<std::string>& name);
  Pointer fromLocalDatastore();
  Pointer fromPin();
  Pointer ignoreACLs();

  // Settings.
  std::optional<std::string> kumoClassName() const { return state_.kumoClassName(); }
  void setKumoClassName(const std::string& className);
  std::int64_t limit() const { return state_.limit(); }
  void setLimit(std::int64_t limit) { state_.setLimit(limit); }
  std::int64_t skip() const { return state_.skip(); }
  void setSkip(std::int64_t skip) { state_.setSkip(skip); }
  double maxCacheAge() const { return state_.maxCacheAge(); }
  void setMaxCacheAge(double seconds) { state_.setMaxCacheAge(seconds); }
  bool trace() const { return state_.trace(); }
  void setTrace(bool trace) { state_.setTrace(trace); }
  std::uint8_t cachePolicy() const;
  void setCachePolicy(std::uint8_t policy);

  const KMMutableQueryState& state() const { return state_; }

  // Runs. Each run works on a snapshot of the state; the query stays alive and reads as running until the
  // run completes or is cancelled. The callbacks run on the main queue and are skipped for a cancelled run.
  using Task = std::shared_ptr<TLTask<platform::Value>>;
  using ResultBlock = TLTask<platform::Value>::ResultBlock;
  Task findObjectsInBackground();
  platform::Array findObjects(platform::Error* error = nullptr);
  void findObjectsInBackgroundWithBlock(ResultBlock block);
  Task countObjectsInBackground();
  // -1 when the count failed.
  long long countObjects(platform::Error* error = nullptr);
  void countObjectsInBackgroundWithBlock(
      std::function<void(int, const std::shared_ptr<platform::Error>&)> block);
  Task getFirstObjectInBackground();
  std::shared_ptr<KMObject> getFirstObject(platform::Error* error = nullptr);
  void getFirstObjectInBackgroundWithBlock(ResultBlock block);
  // An empty id gives nil without a request.
  Task getObjectInBackgroundWithId(const std::string& objectId);
  std::shared_ptr<KMObject> getObjectWithId(const std::string& objectId, platform::Error* error = nullptr);
  void getObjectInBackgroundWithId(const std::string& objectId, ResultBlock block);
  static std::shared_ptr<KMObject> getObjectOfClass(const std::string& className, const std::string& objectId,
                                                    platform::Error* error = nullptr);
  void cancel();
  bool isRunning() const;

  // Replies kept in the key-value cache for this query's state.
  bool hasCachedResult() const;
  void clearCachedResult() const;
  static void clearAllCachedResults();

  // The "where" and the other find parameters as the backend receives them: objects as pointers and
  // nested queries in their own JSON form. Raises NSInvalidArgumentException for or-queries whose
  // sub-queries page, order, include or select.
  static platform::Dictionary findParametersForState(const KMQueryState& state, bool withExtras);

  // A query of the same class and state; idle whatever this one is doing.
  Pointer copy() const;

  std::string className() const override { return "KMQuery"; }
  std::string description() const override;
  bool isEqual(const platform::Object& other) const override;
  std::size_t hash() const override;

 private:
  Pointer self() { return shared_from_this(); }
  void checkIfCommandIsRunning() const;
  enum class RunKind { Find, Count };
  // A run without a preceding task marks the query running with a new token source; one after a preceding
  // task continues under the current source. `endsRun` clears the source when the run ends.
  Task runAsync(RunKind kind, const KMQueryState& state, const Task& after, bool endsRun);
  Task firstObjectAsync(std::uint8_t policy, const Task& after, bool endsRun);
  KMQueryState stateCopyWithCachePolicy(std::uint8_t policy) const;
  void prepareForObjectId(const std::string& objectId);
  bool usesCacheThenNetwork() const;
  void callBackTwice(const std::function<Task(std::uint8_t, const Task&, bool)>& run, ResultBlock block);
  Pointer whereKeyCondition(const std::string& key, const std::string& condition, platform::Value object);

  KMMutableQueryState state_;

  mutable platform::Mutex mutex_;
  std::shared_ptr<TLCancellationTokenSource> cancellationTokenSource_ GUARDED_BY(mutex_);
};
