#pragma once

#include <string>
#include <vector>

#include "client/query/KMQueryState.h"
#include "platform/foundation/SortDescriptor.h"

// The builder form of a query state: what a query changes as conditions, order and keys are added.
class KMMutableQueryState : public KMQueryState {
 public:
  KMMutableQueryState() = default;
  explicit KMMutableQueryState(const KMQueryState& state) : KMQueryState(state) {}
  static KMMutableQueryState stateWithKumoClassName(std::string className);

  // Adds one operator to the key's condition. Operators already on the key stay; a bare equality value
  // there is replaced by the operator dictionary.
  void setConditionType(const std::string& type, platform::Value object, const std::string& key);
  // Replaces whatever condition the key had.
  void setEqualityConditionWithObject(platform::Value object, const std::string& key);
  void setRelationConditionWithObject(platform::Value object, const std::string& key);
  void removeAllConditions();

  void sortByKey(const std::optional<std::string>& key, bool ascending);
  void addSortKey(const std::optional<std::string>& key, bool ascending);
  void addSortKeysFromSortDescriptors(const std::vector<platform::SortDescriptor>& descriptors);

  void includeKey(const std::string& keyPath);
  void selectKeys(const std::optional<std::vector<std::string>>& keys);
  void redirectClassNameForKey(const std::string& key);
};
