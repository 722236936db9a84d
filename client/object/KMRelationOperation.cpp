/*
 * Collects objects to add to and remove from a relation field, all of one class, and turns them
 * into a wire operation, a merged edit or an updated relation. The static factories fill one of
 * the two sets and record the class. mergeWithPrevious folds an earlier pending operation on the
 * field into this one, so the later change to each object wins. applyToValue writes both sets into
 * a relation, creating one when the field is empty. encodeWithObjectEncoder emits an AddRelation,
 * a RemoveRelation, or a Batch holding both in that order.
 */
#include "client/object/KMRelationOperation.h"

#include "client/object/KMDeleteOperation.h"
#include "client/object/KMEncoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMRelation.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

using platform::Exception;

namespace {

// Either name may be absent; an absent one is formatted as an empty value.
[[noreturn]] void raiseWrongClass(const std::optional<std::string>& expected,
                                  const std::optional<std::string>& passed) {
  Exception::raise(Exception::kInvalidArgument,
                   platform::format("Related object object must be of class %@, but %@ was passed in",
                                    expected ? platform::Value(*expected) : platform::Value(),
                                    passed ? platform::Value(*passed) : platform::Value()));
}

// Lists the set's members in an array so the description can format them.
platform::Value setDescription(const KMObjectSet& set) {
  platform::Array members;
  for (const auto& member : set) members.push_back(member);
  return members;
}

}  // namespace

// The passkey is private, so only this class can build one, and every operation is made through
// make_shared; that is what lets mergeWithPrevious return shared_from_this().
std::shared_ptr<KMRelationOperation> KMRelationOperation::operation() {
  return std::make_shared<KMRelationOperation>(Passkey{});
}

// The first object's class becomes the target class, and every object, the first included, is
// checked against it. An empty list leaves the target class unset and the set unchanged. On a
// mismatch the exception leaves the factory, so the half-filled operation is never returned.
void KMRelationOperation::addObjectsTo(const std::vector<KMObjectSet::Member>& objects, KMObjectSet& set) {
  if (!objects.empty()) targetClass_ = objects.front()->kumoClassName();
  for (const auto& object : objects) {
    if (object->kumoClassName() != targetClass_)
      Exception::raise(Exception::kInvalidArgument, "All objects in a relation must be of the same class.");
    set.add(object);
  }
}

std::shared_ptr<KMRelationOperation> KMRelationOperation::addRelationToObjects(
    const std::vector<KMObjectSet::Member>& objects) {
  auto operation = KMRelationOperation::operation();
  operation->addObjectsTo(objects, operation->relationsToAdd_);
  return operation;
}

std::shared_ptr<KMRelationOperation> KMRelationOperation::removeRelationToObjects(
    const std::vector<KMObjectSet::Member>& objects) {
  auto operation = KMRelationOperation::operation();
  operation->addObjectsTo(objects, operation->relationsToRemove_);
  return operation;
}

// Encodes each member in the set's iteration order.
platform::Array KMRelationOperation::convertToArrayInSet(const KMObjectSet& set, const KMEncoder& encoder) {
  platform::Array array;
  for (const auto& member : set) array.push_back(encoder.encodeObject(member));
  return array;
}

platform::Value KMRelationOperation::encodeWithObjectEncoder(const KMEncoder& encoder) const {
  platform::Dictionary adds{{"__op", "AddRelation"},
                            {"objects", convertToArrayInSet(relationsToAdd_, encoder)}};
  platform::Dictionary removes{{"__op", "RemoveRelation"},
                               {"objects", convertToArrayInSet(relationsToRemove_, encoder)}};
  // Both sets are filled only after a merge; in the batch the adds come before the removes.
  if (!relationsToAdd_.empty() && !relationsToRemove_.empty())
    return platform::Dictionary{{"__op", "Batch"}, {"ops", platform::Array{adds, removes}}};
  if (!relationsToAdd_.empty()) return adds;
  if (!relationsToRemove_.empty()) return removes;
  // An operation with both sets empty, as operation() or a factory given no objects leaves it,
  // cannot be encoded.
  Exception::raise(Exception::kInternalInconsistency, "A KMRelationOperation was created without any data.");
}

// Folds the earlier pending operation on the same field into this one and returns this one; the
// earlier object is only read.
KMFieldOperation::Pointer KMRelationOperation::mergeWithPrevious(const Pointer& previous) {
  if (!previous) return shared_from_this();
  if (std::dynamic_pointer_cast<KMDeleteOperation>(previous))
    Exception::raise(Exception::kInternalInconsistency, "You can't modify a relation after deleting it");
  const auto earlier = std::dynamic_pointer_cast<KMRelationOperation>(previous);
  if (!earlier)
    Exception::raise(Exception::kInternalInconsistency, "Operation is invalid after previous operation");
  // A class on the earlier operation must equal this one's, so a later operation without a class
  // is refused after one with a class; an earlier operation without a class is accepted.
  if (earlier->targetClass_ && earlier->targetClass_ != targetClass_)
    raiseWrongClass(earlier->targetClass_, targetClass_);

  // The later sets are copied because the fields are cleared and then rebuilt in place from both
  // operations.
  const KMObjectSet laterAdds = relationsToAdd_;
  const KMObjectSet laterRemoves = relationsToRemove_;
  relationsToAdd_.clear();
  relationsToRemove_.clear();
  // Moving a member into one set takes it out of the other, so no object ends up in both.
  const auto move = [](const KMObjectSet& from, KMObjectSet& into, KMObjectSet& outOf) {
    for (const auto& member : from) {
      outOf.remove(member);
      into.add(member);
    }
  };
  // Earlier changes go first and later ones last, so the last word on an object wins. Example:
  // earlier adds {A} and removes {B}, later adds {B} and removes {C}; the result adds {A, B} and
  // removes {C}.
  move(earlier->relationsToAdd_, relationsToAdd_, relationsToRemove_);
  move(earlier->relationsToRemove_, relationsToRemove_, relationsToAdd_);
  move(laterAdds, relationsToAdd_, relationsToRemove_);
  move(laterRemoves, relationsToRemove_, relationsToAdd_);
  return shared_from_this();
}

// The key is unused. A missing value starts a new relation of this operation's class, which may
// itself be unset.
platform::Value KMRelationOperation::applyToValue(const platform::Value& value, const std::string&) const {
  std::shared_ptr<KMRelation> relation;
  if (value.isNil()) {
    relation = KMRelation::relationWithTargetClass(targetClass_);
  } else {
    relation = value.object<KMRelation>();
    if (!relation) raiseInvalidAfterPrevious();
    // An operation without a class leaves the relation's class as it is; a relation without a
    // class takes this operation's class, and a different class is refused.
    if (targetClass_) {
      const auto current = relation->targetClass();
      if (current && current != targetClass_) raiseWrongClass(current, targetClass_);
      if (!current) relation->setTargetClass(targetClass_);
    }
  }
  // Adds are applied before removes; after any merge the two sets share no member, so the order
  // does not change the result.
  for (const auto& member : relationsToAdd_) relation->_addKnownObject(member);
  for (const auto& member : relationsToRemove_) relation->_removeKnownObject(member);
  return relation;
}

std::string KMRelationOperation::description() const {
  return platform::format("KMRelationOperation<%@> add:%@ remove:%@",
                          targetClass_ ? platform::Value(*targetClass_) : platform::Value(),
                          setDescription(relationsToAdd_), setDescription(relationsToRemove_));
}
