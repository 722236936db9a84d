/*
 * Edits a query state in place. Conditions live in one dictionary keyed by field, whose values are
 * either a bare equality value or a dictionary of operators; the sort, include, select and
 * extra-option containers are created on first use.
 */
#include "client/query/KMMutableQueryState.h"

KMMutableQueryState KMMutableQueryState::stateWithKumoClassName(std::string className) {
  KMMutableQueryState state;
  state.kumoClassName_ = std::move(className);
  return state;
}

// Example: with "age" holding {"$gt": 1}, setting "$lt" to 5 gives {"$gt": 1, "$lt": 5}; setting
// "$gt" again only replaces its value.
void KMMutableQueryState::setConditionType(const std::string& type, platform::Value object,
                                           const std::string& key) {
  platform::Dictionary operators;
  if (conditions_) {
    if (const auto* current = conditions_->find(key); current && current->dictionary())
      operators = *current->dictionary();
  }
  operators.set(type, std::move(object));
  setEqualityConditionWithObject(std::move(operators), key);
}

void KMMutableQueryState::setEqualityConditionWithObject(platform::Value object, const std::string& key) {
  if (!conditions_) conditions_.emplace();
  conditions_->set(key, std::move(object));
}

// The relation condition sits under the single key "$relatedTo" as {"object", "key"}, so a second
// call replaces the first.
void KMMutableQueryState::setRelationConditionWithObject(platform::Value object, const std::string& key) {
  setEqualityConditionWithObject(platform::Dictionary{{"object", std::move(object)}, {"key", key}},
                                 "$relatedTo");
}

void KMMutableQueryState::removeAllConditions() {
  if (conditions_) conditions_->clear();
}

// A missing key clears the order without adding one.
void KMMutableQueryState::sortByKey(const std::optional<std::string>& key, bool ascending) {
  if (sortKeys_) sortKeys_->clear();
  addSortKey(key, ascending);
}

void KMMutableQueryState::addSortKey(const std::optional<std::string>& key, bool ascending) {
  if (!key) return;
  if (!sortKeys_) sortKeys_.emplace();
  // A descending key gets a leading minus: "name" becomes "-name".
  sortKeys_->push_back(ascending ? *key : "-" + *key);
}

void KMMutableQueryState::addSortKeysFromSortDescriptors(
    const std::vector<platform::SortDescriptor>& descriptors) {
  // Replaces any earlier order; an empty list, or descriptors that all lack keys, leave an empty
  // but present list.
  if (sortKeys_)
    sortKeys_->clear();
  else
    sortKeys_.emplace();
  for (const auto& descriptor : descriptors) addSortKey(descriptor.key, descriptor.ascending);
}

void KMMutableQueryState::includeKey(const std::string& keyPath) {
  if (!includedKeys_) includedKeys_.emplace();
  includedKeys_->insert(keyPath);
}

// A missing list resets to no selection; a given list adds to the keys already selected, and even
// an empty one marks a selection as made.
void KMMutableQueryState::selectKeys(const std::optional<std::vector<std::string>>& keys) {
  if (!keys) {
    selectedKeys_.reset();
    return;
  }
  if (!selectedKeys_) selectedKeys_.emplace();
  selectedKeys_->insert(keys->begin(), keys->end());
}

void KMMutableQueryState::redirectClassNameForKey(const std::string& key) {
  if (!extraOptions_) extraOptions_.emplace();
  extraOptions_->set("redirectClassNameForKey", key);
}
