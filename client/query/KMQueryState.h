#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

// Cache policies of a query: where its results come from and whether they are kept.
enum KMCachePolicy : std::uint8_t {
  kKMCachePolicyIgnoreCache = 0,
  kKMCachePolicyCacheOnly = 1,
  kKMCachePolicyNetworkOnly = 2,
  kKMCachePolicyCacheElseNetwork = 3,
  kKMCachePolicyNetworkElseCache = 4,
  kKMCachePolicyCacheThenNetwork = 5,
};

// The whole description of a query as a value: class, conditions, order, keys, paging and cache settings.
// Copies are deep (nested queries in the conditions are copied too), so a snapshot taken for a run never
// changes with the query it came from.
class KMQueryState {
 public:
  static constexpr const char* kClassName = "KMQueryState";

  KMQueryState() = default;
  KMQueryState(const KMQueryState& other);
  KMQueryState& operator=(const KMQueryState& other);
  KMQueryState(KMQueryState&&) = default;
  KMQueryState& operator=(KMQueryState&&) = default;
  virtual ~KMQueryState() = default;

  const std::optional<std::string>& kumoClassName() const { return kumoClassName_; }
  const std::optional<platform::Dictionary>& conditions() const { return conditions_; }
  const std::optional<std::vector<std::string>>& sortKeys() const { return sortKeys_; }
  const std::optional<std::set<std::string>>& includedKeys() const { return includedKeys_; }
  const std::optional<std::set<std::string>>& selectedKeys() const { return selectedKeys_; }
  const std::optional<platform::Dictionary>& extraOptions() const { return extraOptions_; }
  std::int64_t limit() const { return limit_; }
  std::int64_t skip() const { return skip_; }
  std::uint8_t cachePolicy() const { return cachePolicy_; }
  double maxCacheAge() const { return maxCacheAge_; }
  bool trace() const { return trace_; }
  bool shouldIgnoreACLs() const { return shouldIgnoreACLs_; }
  bool shouldIncludeDeletingEventually() const { return shouldIncludeDeletingEventually_; }
  bool queriesLocalDatastore() const { return queriesLocalDatastore_; }
  const std::optional<std::string>& localDatastorePinName() const { return localDatastorePinName_; }

  void setKumoClassName(std::optional<std::string> name) { kumoClassName_ = std::move(name); }
  void setLimit(std::int64_t limit) { limit_ = limit; }
  void setSkip(std::int64_t skip) { skip_ = skip; }
  void setCachePolicy(std::uint8_t policy) { cachePolicy_ = policy; }
  void setMaxCacheAge(double seconds) { maxCacheAge_ = seconds; }
  void setTrace(bool trace) { trace_ = trace; }
  void setShouldIgnoreACLs(bool ignore) { shouldIgnoreACLs_ = ignore; }
  void setShouldIncludeDeletingEventually(bool include) { shouldIncludeDeletingEventually_ = include; }
  void setQueriesLocalDatastore(bool local) { queriesLocalDatastore_ = local; }
  void setLocalDatastorePinName(std::optional<std::string> name) { localDatastorePinName_ = std::move(name); }

  // The sort keys joined by ","; nil while there is no sort-key list.
  std::optional<std::string> sortOrderString() const;

  // All fifteen fields by name, an absent one as null.
  platform::Dictionary dictionaryRepresentation() const;
  bool operator==(const KMQueryState& other) const;
  std::size_t hash() const;

 protected:
  std::optional<std::string> kumoClassName_;
  std::optional<platform::Dictionary> conditions_;
  std::optional<std::vector<std::string>> sortKeys_;
  std::optional<std::set<std::string>> includedKeys_;
  std::optional<std::set<std::string>> selectedKeys_;
  std::optional<platform::Dictionary> extraOptions_;
  std::int64_t limit_ = -1;
  std::int64_t skip_ = 0;
  std::uint8_t cachePolicy_ = kKMCachePolicyIgnoreCache;
  double maxCacheAge_ = std::numeric_limits<double>::infinity();
  bool trace_ = false;
  bool shouldIgnoreACLs_ = false;
  bool shouldIncludeDeletingEventually_ = false;
  bool queriesLocalDatastore_ = false;
  std::optional<std::string> localDatastorePinName_;
};
