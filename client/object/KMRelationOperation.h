#pragma once

#include <optional>
#include <string>

#include "client/object/KMFieldOperation.h"
#include "client/object/KMObjectSet.h"

// Adds and removes members of a relation field; later changes win per object, and an object is never in
// both sets.
class KMRelationOperation : public KMFieldOperation {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  explicit KMRelationOperation(Passkey) {}
  static std::shared_ptr<KMRelationOperation> operation();
  // The objects must share one class name, else NSInvalidArgumentException "All objects in a relation must
  // be of the same class.".
  static std::shared_ptr<KMRelationOperation> addRelationToObjects(
      const std::vector<KMObjectSet::Member>& objects);
  static std::shared_ptr<KMRelationOperation> removeRelationToObjects(
      const std::vector<KMObjectSet::Member>& objects);

  const std::optional<std::string>& targetClass() const { return targetClass_; }
  const KMObjectSet& relationsToAdd() const { return relationsToAdd_; }
  const KMObjectSet& relationsToRemove() const { return relationsToRemove_; }

  platform::Value encodeWithObjectEncoder(const KMEncoder& encoder) const override;
  Pointer mergeWithPrevious(const Pointer& previous) override;
  platform::Value applyToValue(const platform::Value& value, const std::string& key) const override;
  std::string description() const override;

 private:
  void addObjectsTo(const std::vector<KMObjectSet::Member>& objects, KMObjectSet& set);
  static platform::Array convertToArrayInSet(const KMObjectSet& set, const KMEncoder& encoder);

  std::optional<std::string> targetClass_;
  KMObjectSet relationsToAdd_;
  KMObjectSet relationsToRemove_;
};
