/*
 * Implements the value behaviour of a query state: a deep copy, a dictionary form naming every
 * field, and equality and hashing built on that form. The copy constructor goes through copy
 * assignment, which copies nested queries found anywhere in the conditions. Because equality and
 * hash both compare dictionaryRepresentation, a field added to the state must also be added there
 * and to operator=, or two states differing only in it would compare equal and share a hash.
 */
#include "client/query/KMQueryState.h"

#include "client/query/KMQuery.h"
#include "client/runtime/KMInternalUtils.h"

namespace {

// Nested queries are references; a copy of the state gets copies of them, so that changing a sub-query
// afterwards never reaches a snapshot.
platform::Value copyingSubqueries(const platform::Value& value) {
  // Each KMQuery found is replaced by its copy(). Arrays and dictionaries are rebuilt item by
  // item, recursing, so {"$or": [q1, q2]} becomes {"$or": [copy of q1, copy of q2]}. Any other
  // value is returned as it is.
  if (const auto query = value.object<KMQuery>()) return platform::Value(query->copy());
  if (const auto array = value.array()) {
    platform::Array::Storage items;
    items.reserve(array->size());
    for (const auto& item : *array) items.push_back(copyingSubqueries(item));
    return platform::Array(std::move(items));
  }
  if (const auto dictionary = value.dictionary()) {
    platform::Dictionary copy;
    for (const auto& [key, item] : *dictionary) copy.set(key, copyingSubqueries(item));
    return copy;
  }
  return value;
}

// An absent string becomes null, so the key still appears in the dictionary form.
platform::Value orNull(const std::optional<std::string>& text) {
  return text ? platform::Value(*text) : platform::Value::null();
}

// Used for both the sort-key vector and the key sets; a set enters the array in its sorted order.
template <class Container>
platform::Value arrayOrNull(const std::optional<Container>& keys) {
  if (!keys) return platform::Value::null();
  platform::Array array;
  for (const auto& key : *keys) array.push_back(key);
  return array;
}

}  // namespace

KMQueryState::KMQueryState(const KMQueryState& other) {
  *this = other;
}

KMQueryState& KMQueryState::operator=(const KMQueryState& other) {
  // Guards self-assignment, because the next step resets conditions_ before reading the source.
  if (this == &other) return *this;
  kumoClassName_ = other.kumoClassName_;
  // Reset first, so an absent source leaves no conditions behind.
  conditions_.reset();
  // A dictionary passed through copyingSubqueries comes back as a dictionary, which is why the
  // dereference is valid here.
  if (other.conditions_) conditions_ = *copyingSubqueries(*other.conditions_).dictionary();
  sortKeys_ = other.sortKeys_;
  includedKeys_ = other.includedKeys_;
  selectedKeys_ = other.selectedKeys_;
  extraOptions_ = other.extraOptions_;
  limit_ = other.limit_;
  skip_ = other.skip_;
  cachePolicy_ = other.cachePolicy_;
  maxCacheAge_ = other.maxCacheAge_;
  trace_ = other.trace_;
  shouldIgnoreACLs_ = other.shouldIgnoreACLs_;
  shouldIncludeDeletingEventually_ = other.shouldIncludeDeletingEventually_;
  queriesLocalDatastore_ = other.queriesLocalDatastore_;
  localDatastorePinName_ = other.localDatastorePinName_;
  return *this;
}

// For example, sort keys ["name", "-age"] give "name,-age". An empty list gives an empty string,
// not nil.
std::optional<std::string> KMQueryState::sortOrderString() const {
  if (!sortKeys_) return std::nullopt;
  std::string order;
  for (const auto& key : *sortKeys_) {
    if (!order.empty()) order += ",";
    order += key;
  }
  return order;
}

platform::Dictionary KMQueryState::dictionaryRepresentation() const {
  return platform::Dictionary{
      {"kumoClassName", orNull(kumoClassName_)},
      {"conditions", conditions_ ? platform::Value(*conditions_) : platform::Value::null()},
      {"sortKeys", arrayOrNull(sortKeys_)},
      {"includedKeys", arrayOrNull(includedKeys_)},
      {"selectedKeys", arrayOrNull(selectedKeys_)},
      {"extraOptions", extraOptions_ ? platform::Value(*extraOptions_) : platform::Value::null()},
      {"limit", limit_},
      {"skip", skip_},
      {"cachePolicy", static_cast<unsigned>(cachePolicy_)},
      {"maxCacheAge", maxCacheAge_},
      {"trace", trace_},
      {"shouldIgnoreACLs", shouldIgnoreACLs_},
      {"shouldIncludeDeletingEventually", shouldIncludeDeletingEventually_},
      {"queriesLocalDatastore", queriesLocalDatastore_},
      {"localDatastorePinName", orNull(localDatastorePinName_)},
  };
}

bool KMQueryState::operator==(const KMQueryState& other) const {
  // Two states are equal when every named field compares equal, including the nested queries
  // inside the conditions.
  return dictionaryRepresentation() == other.dictionaryRepresentation();
}

std::size_t KMQueryState::hash() const {
  return platform::Value(dictionaryRepresentation()).hash();
}
