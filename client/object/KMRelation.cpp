/*
 * Holds a relation's parent, key, target class and known objects behind one mutex, and hands out
 * copies of them. Adding or removing a member builds a relation operation and passes it to the
 * parent under the key without holding the lock. It then records the operation's target class and
 * the member locally. ensureParentIs binds the relation to the first live parent and key it meets.
 * Encoding goes through the pointer encoder, so every member must already have an object id.
 */
#include "client/object/KMRelation.h"

#include <cstdio>

#include "client/object/KMDecoder.h"
#include "client/object/KMObject.h"
#include "client/object/KMPointerObjectEncoder.h"
#include "client/object/KMRelationOperation.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"

using platform::Exception;

std::shared_ptr<KMRelation> KMRelation::relationForObject(const std::shared_ptr<KMObject>& parent,
                                                          const std::string& key) {
  auto relation = std::make_shared<KMRelation>(Passkey{});
  platform::MutexLock lock(relation->mutex_);
  // The parent is read back later through lock(), so a parent that no longer exists reads as null.
  relation->state_.setParent(parent);
  relation->state_.key = key;
  return relation;
}

std::shared_ptr<KMRelation> KMRelation::relationWithTargetClass(
    const std::optional<std::string>& targetClass) {
  auto relation = std::make_shared<KMRelation>(Passkey{});
  relation->setTargetClass(targetClass);
  return relation;
}

std::shared_ptr<KMRelation> KMRelation::relationFromDictionary(const platform::Dictionary& dictionary,
                                                               const KMDecoder& decoder) {
  auto relation = std::make_shared<KMRelation>(Passkey{});
  KMObjectSet known;
  // With no "objects" array there are no known objects, and any element that does not decode to an
  // object is skipped.
  if (const platform::Array* objects = dictionary["objects"].array()) {
    for (const auto& element : *objects) {
      if (auto object = decoder.decodeObject(element).object<KMObject>()) known.add(object);
    }
  }
  const platform::Value& className = dictionary["className"];
  platform::MutexLock lock(relation->mutex_);
  relation->state_.knownObjects = std::move(known);
  // A missing or non-string "className" leaves the target class unset.
  if (className.string()) relation->state_.targetClass = *className.string();
  return relation;
}

void KMRelation::changeParent(const std::shared_ptr<KMObject>& object, bool adding) {
  auto operation = adding ? KMRelationOperation::addRelationToObjects({object})
                          : KMRelationOperation::removeRelationToObjects({object});
  std::shared_ptr<KMObject> parent;
  std::optional<std::string> key;
  {
    platform::MutexLock lock(mutex_);
    // When the parent is gone or no key is set, no operation is queued, but the member is still
    // recorded locally below.
    parent = state_.parent.lock();
    key = state_.key;
  }
  // The parent is called without this relation's lock: applying the operation reaches back into the relation
  // it holds under the key, which may be this one.
  if (parent && key) parent->performOperation(operation, *key);
  platform::MutexLock lock(mutex_);
  // The target class is replaced by the operation's, even when no parent received the operation.
  state_.targetClass = operation->targetClass();
  if (adding) {
    state_.knownObjects.add(object);
  } else {
    state_.knownObjects.remove(object);
  }
}

void KMRelation::addObject(const std::shared_ptr<KMObject>& object) {
  changeParent(object, true);
}

void KMRelation::removeObject(const std::shared_ptr<KMObject>& object) {
  changeParent(object, false);
}

std::optional<std::string> KMRelation::targetClass() const {
  platform::MutexLock lock(mutex_);
  return state_.targetClass;
}

void KMRelation::setTargetClass(const std::optional<std::string>& targetClass) {
  platform::MutexLock lock(mutex_);
  state_.targetClass = targetClass;
}

KMRelationState KMRelation::state() const {
  platform::MutexLock lock(mutex_);
  return state_;
}

void KMRelation::ensureParentIs(const std::shared_ptr<KMObject>& parent, const std::string& key) {
  // The parent's class name and id are read before the lock, as the parent may be reading this relation
  // under its own lock.
  const auto className = parent->kumoClassName();
  const auto objectId = parent->objectId();
  platform::MutexLock lock(mutex_);
  // Binding happens only while no live parent is held, so a relation whose parent has gone can be
  // bound again. The parent's class name and id are recorded only at that moment.
  if (!state_.parent.lock()) {
    state_.parent = parent;
    state_.parentClassName = className;
    state_.parentObjectId = objectId;
  }
  // The key is set only once; after that, any other key raises below.
  if (!state_.key) state_.key = key;
  if (state_.parent.lock() != parent)
    Exception::raise(Exception::kInternalInconsistency,
                     "Internal error. One KMRelation retrieved from two different KMObjects.");
  if (state_.key != key)
    Exception::raise(Exception::kInternalInconsistency,
                     "Internal error. One KMRelation retrieved from two different keys.");
}

bool KMRelation::_hasKnownObject(const std::shared_ptr<KMObject>& object) const {
  platform::MutexLock lock(mutex_);
  return state_.knownObjects.contains(object);
}

void KMRelation::_addKnownObject(const std::shared_ptr<KMObject>& object) {
  platform::MutexLock lock(mutex_);
  state_.knownObjects.add(object);
}

void KMRelation::_removeKnownObject(const std::shared_ptr<KMObject>& object) {
  platform::MutexLock lock(mutex_);
  state_.knownObjects.remove(object);
}

platform::Dictionary KMRelation::encodeIntoDictionary() const {
  // The snapshot lets the encoding run without this relation's lock. The pointer encoder raises
  // for any member without an object id.
  const KMRelationState snapshot = state();
  platform::Array objects;
  const auto encoder = KMPointerObjectEncoder::objectEncoder();
  for (const auto& member : snapshot.knownObjects) objects.push_back(encoder->encodeObject(member));
  return platform::Dictionary{
      {"__type", "Relation"},
      {"className", snapshot.targetClass ? platform::Value(*snapshot.targetClass) : platform::Value::null()},
      {"objects", objects}};
}

std::string KMRelation::description() const {
  const KMRelationState snapshot = state();
  char text[64];
  // Prints the relation's address and its parent's; a parent that is gone prints as a null
  // pointer.
  std::snprintf(text, sizeof text, "%p, %p", static_cast<const void*>(this),
                static_cast<const void*>(snapshot.parent.lock().get()));
  // A missing key or target class is formatted from an empty Value.
  return platform::format("<KMRelation: %@.%@ -> %@>", std::string(text),
                          snapshot.key ? platform::Value(*snapshot.key) : platform::Value(),
                          snapshot.targetClass ? platform::Value(*snapshot.targetClass) : platform::Value());
}
