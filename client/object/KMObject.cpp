/*
 * Models a cloud object whose class name, object id, timestamps, completeness and server data sit
 * in a KMObjectState that is replaced, not edited, under a recursive lock. Edits become field
 * operations merged into the last set of operationSetQueue_, the unsaved changes; earlier sets are
 * saves in flight, opened by startSave and retired by _mergeAfterSaveWithResult. Reads come from
 * estimatedData_, the server data with the whole queue applied, which is rebuilt after each state
 * merge. Fetch and save results merge into the state, and the REST dictionary pair stores and
 * restores the state together with the queue.
 */
#include "client/object/KMObject.h"

#include <cstdio>

#include "client/object/KMACL.h"
#include "client/object/KMAddOperation.h"
#include "client/object/KMAddUniqueOperation.h"
#include "client/object/KMDateFormatter.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMDeleteOperation.h"
#include "client/object/KMEncoder.h"
#include "client/object/KMFileReference.h"
#include "client/object/KMGeoPoint.h"
#include "client/object/KMIncrementOperation.h"
#include "client/object/KMObjectFileCodingLogic.h"
#include "client/object/KMObjectLocalIdStore.h"
#include "client/object/KMObjectSubclassingController.h"
#include "client/object/KMRelation.h"
#include "client/object/KMRemoveOperation.h"
#include "client/object/KMSetOperation.h"
#include "client/runtime/KMErrorUtilities.h"
#include "client/runtime/KMInternalUtils.h"
#include "client/runtime/KMLogger.h"
#include "platform/foundation/Format.h"

using platform::Array;
using platform::Dictionary;
using platform::Exception;
using platform::Value;

namespace {

// Refuses an absent or empty name and one starting with an underscore, each with kInvalidArgument.
void assertValidClassName(const std::optional<std::string>& className) {
  if (!className || className->empty())
    Exception::raise(Exception::kInvalidArgument, "Class name can't be 'nil'.");
  if (className->front() == '_')
    Exception::raise(Exception::kInvalidArgument,
                     "Invalid class name. Class names cannot start with an underscore.");
}

// The platform's class name of a value, for the message that refuses it.
std::string valueClassName(const Value& value) {
  // Objects report their own class name. A geo point value reports GeoPoint, and anything else
  // reports NSObject.
  if (const auto object = value.object()) return object->className();
  switch (value.type()) {
    case Value::Type::GeoPoint:
      return "GeoPoint";
    default:
      return "NSObject";
  }
}

// Plain containers, strings, numbers, null, dates and data pass. An object passes only when it is
// a KMObject, KMFileReference, KMACL or KMGeoPoint, and every other type is refused.
bool isAllowedValue(const Value& value) {
  switch (value.type()) {
    case Value::Type::Dictionary:
    case Value::Type::Array:
    case Value::Type::String:
    case Value::Type::Number:
    case Value::Type::Null:
    case Value::Type::Date:
    case Value::Type::Data:
      return true;
    case Value::Type::Object: {
      const auto object = value.object();
      return std::dynamic_pointer_cast<KMObject>(object) ||
             std::dynamic_pointer_cast<KMFileReference>(object) || std::dynamic_pointer_cast<KMACL>(object) ||
             std::dynamic_pointer_cast<KMGeoPoint>(object);
    }
    default:
      return false;
  }
}

// A value of any other type gives nullopt, so a non-string objectId is stored as absent.
std::optional<std::string> stringOf(const Value& value) {
  if (const std::string* text = value.string()) return *text;
  return std::nullopt;
}

// The stored time of a REST dictionary, from its date text or a date value.
std::optional<platform::Date> dateOf(const Value& value) {
  // Date values pass through as they are; strings are parsed by the shared date formatter.
  if (const platform::Date* date = value.date()) return *date;
  if (const std::string* text = value.string())
    return KMDateFormatter::sharedFormatter()->dateFromString(*text);
  return std::nullopt;
}

// key is createdAt or updatedAt. A value that is neither a date nor a string leaves the field
// unchanged.
void setDateField(KMObjectState& state, const std::string& key, const Value& value) {
  const bool created = key == "createdAt";
  if (const platform::Date* date = value.date()) {
    created ? state.setCreatedAt(*date) : state.setUpdatedAt(*date);
  } else if (const std::string* text = value.string()) {
    created ? state.setCreatedAtFromString(*text) : state.setUpdatedAtFromString(*text);
  }
}

// Set while a description is being built on this thread, so that objects reached again inside it
// print their flat form rather than recursing through cycles.
thread_local bool printingDescription = false;

}  // namespace

// Root class descriptor, built once. It has no Kumo class name of its own, its factory makes a
// bare KMObject, and its new states are plain KMObjectState instances.
const KMObjectClassDescriptor& KMObject::descriptor() {
  static const KMObjectClassDescriptor descriptor{
      .name = "KMObject",
      .parent = nullptr,
      .ownKumoClassName = std::nullopt,
      .make = [] { return std::make_shared<KMObject>(passkey()); },
      .assertValidInstanceClassName = assertValidClassName,
      .newObjectState =
          [](const std::string& className, const std::optional<std::string>& objectId, bool complete) {
            return KMObjectState::stateWithKumoClassName(className, objectId, complete);
          },
      .objectFileCodingLogic = [] { return KMObjectFileCodingLogic::codingLogic(); },
      .properties = {},
  };
  return descriptor;
}

KMObject::KMObject(Passkey) {}

KMObject::~KMObject() = default;

// Making objects

KMObject::Pointer KMObject::makeObject(const KMObjectClassDescriptor& cls,
                                       std::shared_ptr<KMObjectState> state) {
  // Creation and initialisation are separate steps: the descriptor's factory builds the instance,
  // then init installs the state.
  Pointer object = cls.make();
  object->init(std::move(state));
  return object;
}

// With no state, only a registered descriptor conforming to subclassing may be used, and it gets a
// new complete state with its own class name and no id. An empty class name is passed on as
// absent, which the base check refuses.
void KMObject::init(std::shared_ptr<KMObjectState> state) {
  const KMObjectClassDescriptor& cls = classDescriptor();
  if (!state) {
    if (!cls.conformsToSubclassing())
      Exception::raise(Exception::kInternalInconsistency,
                       "Can only call -[KMObject init] on subclasses conforming to KMSubclassing.");
    assertSubclassIsRegistered(cls);
    state = cls.makeObjectState(*cls.kumoClassName(), std::nullopt, true);
  }
  cls.checkInstanceClassName(state->kumoClassName().empty() ? std::nullopt
                                                            : std::optional(state->kumoClassName()));
  bool complete = false;
  {
    platform::RecursiveMutexLock lock(lock_);
    state_ = std::move(state);
    // The queue starts as a single empty set, the unsaved changes, so estimated data equals the
    // server data.
    operationSetQueue_ = {KMOperationSet::operationSet()};
    estimatedData_ = KMObjectEstimatedData(state_->serverData(), operationSetQueue_);
    complete = state_->isComplete();
    // A complete state here is a new local object: it is marked dirty so it counts as needing a
    // save. Objects made without data stay clean.
    if (complete) dirty_ = true;
  }
  // Defaults are applied after the state and queue are in place, because setACL goes through
  // performOperation on that queue.
  if (complete) setDefaultValues();
  initialize();
}

// Sets the default ACL only when needsDefaultACL holds and a default ACL exists.
void KMObject::setDefaultValues() {
  if (!needsDefaultACL()) return;
  if (const auto acl = KMACL::defaultACL()) setACL(acl);
}

KMObject::Pointer KMObject::objectWithClassName(const std::string& className) {
  return objectWithClassName(className, std::nullopt, true);
}

// Uses the subclass registered for the class name, or the base descriptor when none is.
KMObject::Pointer KMObject::objectWithClassName(const std::string& className,
                                                const std::optional<std::string>& objectId,
                                                bool completeData) {
  const KMObjectClassDescriptor* cls =
      KMObjectSubclassingController::defaultController()->subclassForKumoClassName(className);
  if (!cls) cls = &descriptor();
  Pointer object = makeObject(*cls, cls->makeObjectState(className, objectId, completeData));
  // An object made without data must leave init with no unsaved changes; otherwise this raises,
  // naming the class whose init set values.
  if (!completeData && object->_hasChanges())
    Exception::raise(
        Exception::kInternalInconsistency,
        platform::format("The init method of %@ set values on the object, which is not allowed.", cls->name));
  return object;
}

KMObject::Pointer KMObject::objectWithClassName(const std::string& className, const Dictionary& dictionary) {
  Pointer object = objectWithClassName(className);
  // Each entry goes through setObject, so the same nil and type checks apply as for a single set.
  for (const auto& [key, value] : dictionary) object->setObject(value, key);
  return object;
}

KMObject::Pointer KMObject::objectWithoutDataWithClassName(const std::string& className,
                                                           const std::optional<std::string>& objectId) {
  return objectWithClassName(className, objectId, false);
}

KMObject::Pointer KMObject::objectWithoutDataWithClassNameLocalId(const std::string& className,
                                                                  const std::string& localId) {
  // The object has no objectId; the local id stands in for it until notifyObjectIdChanged records
  // the real id.
  Pointer object = objectWithoutDataWithClassName(className, std::nullopt);
  object->setLocalId(localId);
  return object;
}

KMObject::Pointer KMObject::object(const KMObjectClassDescriptor& subclass) {
  // Both subclass factories accept only descriptors that conform to subclassing. The id-less
  // factory also checks registration.
  if (!subclass.conformsToSubclassing())
    Exception::raise(Exception::kInternalInconsistency,
                     "Can only call +object on subclasses conforming to KMSubclassing");
  assertSubclassIsRegistered(subclass);
  return objectWithClassName(*subclass.kumoClassName());
}

KMObject::Pointer KMObject::objectWithoutDataWithObjectId(const KMObjectClassDescriptor& subclass,
                                                          const std::optional<std::string>& objectId) {
  if (!subclass.conformsToSubclassing())
    Exception::raise(
        Exception::kInternalInconsistency,
        "Can only call objectWithoutDataWithObjectId: on subclasses conforming to KMSubclassing");
  return objectWithoutDataWithClassName(*subclass.kumoClassName(), objectId);
}

void KMObject::registerSubclass(const KMObjectClassDescriptor& subclass) {
  KMObjectSubclassingController::defaultController()->registerSubclass(subclass);
}

// Descriptors without a Kumo class name pass. Otherwise, the class registered under that name must
// pass isSubclassOf for the given descriptor, or this raises.
void KMObject::assertSubclassIsRegistered(const KMObjectClassDescriptor& subclass) {
  const auto kumoClassName = subclass.kumoClassName();
  if (!kumoClassName) return;
  const KMObjectClassDescriptor* registered =
      KMObjectSubclassingController::defaultController()->subclassForKumoClassName(*kumoClassName);
  if (!registered || !registered->isSubclassOf(subclass))
    Exception::raise(
        Exception::kInternalInconsistency,
        platform::format("The class %@ must be registered with registerSubclass before using Kumo.",
                         subclass.name));
}

// Identity and metadata

std::optional<std::string> KMObject::objectId() const {
  platform::RecursiveMutexLock lock(lock_);
  return state_->objectId();
}

// An unchanged id does nothing. A new one marks the object dirty, installs a mutated copy of the
// state, and hands any local id over to the store.
void KMObject::setObjectId(const std::optional<std::string>& objectId) {
  platform::RecursiveMutexLock lock(lock_);
  const auto previous = state_->objectId();
  if (previous == objectId) return;
  dirty_ = true;
  state_ = state_->copyByMutatingWithBlock([&](KMObjectState& state) { state.setObjectId(objectId); });
  notifyObjectIdChanged(previous, objectId);
}

std::string KMObject::kumoClassName() const {
  platform::RecursiveMutexLock lock(lock_);
  return state_->kumoClassName();
}

std::optional<platform::Date> KMObject::createdAt() const {
  platform::RecursiveMutexLock lock(lock_);
  return state_->createdAt();
}

std::optional<platform::Date> KMObject::updatedAt() const {
  platform::RecursiveMutexLock lock(lock_);
  return state_->updatedAt();
}

// Goes through objectForKey, so a shared ACL is swapped for an unshared copy before it is
// returned.
std::shared_ptr<KMACL> KMObject::ACL() const {
  return objectForKey("ACL").object<KMACL>();
}

void KMObject::setACL(const std::shared_ptr<KMACL>& acl) {
  // A null ACL removes the key rather than storing a null value.
  if (acl) {
    setObject(acl, "ACL");
  } else {
    removeObjectForKey("ACL");
  }
}

// Reads estimated data directly, so a shared ACL is returned as it is.
std::shared_ptr<KMACL> KMObject::ACLWithoutCopying() const {
  platform::RecursiveMutexLock lock(lock_);
  return estimatedData_.objectForKey("ACL").object<KMACL>();
}

std::vector<std::string> KMObject::allKeys() const {
  platform::RecursiveMutexLock lock(lock_);
  return estimatedData_.allKeys();
}

bool KMObject::isDataAvailable() const {
  platform::RecursiveMutexLock lock(lock_);
  return state_->isComplete();
}

bool KMObject::isDataAvailableForKey(const std::string& key) const {
  platform::RecursiveMutexLock lock(lock_);
  return isDataAvailableForKeyLocked(key);
}

// Caller holds lock_. A key counts as available when the object is complete, or when it has been
// set or merged since.
bool KMObject::isDataAvailableForKeyLocked(const std::string& key) const {
  return state_->isComplete() || availableKeys_.contains(key);
}

// Objects without an id display as "new".
std::string KMObject::displayObjectId() const {
  return objectId().value_or("new");
}

std::string KMObject::displayClassName() const {
  return kumoClassName();
}

std::optional<std::string> KMObject::localId() const {
  platform::RecursiveMutexLock lock(lock_);
  return localId_;
}

void KMObject::setLocalId(const std::optional<std::string>& localId) {
  platform::RecursiveMutexLock lock(lock_);
  localId_ = localId;
}

KMObjectState::Pointer KMObject::_state() const {
  platform::RecursiveMutexLock lock(lock_);
  return state_;
}

void KMObject::set_state(const KMObjectState::Pointer& state) {
  platform::RecursiveMutexLock lock(lock_);
  // Passing the current state pointer is a no-op; any other state is stored as its copy.
  if (state == state_) return;
  replaceState(state->copy());
}

// Caller holds lock_. Compares ids across the swap and reports a change so that a local id can be
// resolved.
void KMObject::replaceState(KMObjectState::Pointer state) {
  const auto previous = state_->objectId();
  state_ = std::move(state);
  if (previous != state_->objectId()) notifyObjectIdChanged(previous, state_->objectId());
}

// Only matters when the object has a local id. A new id is recorded against it in the local id
// store; either way the local id is then dropped. Example: local id L with id changing to "abc"
// stores "abc" for L, and localId() becomes empty.
void KMObject::notifyObjectIdChanged(const std::optional<std::string>&,
                                     const std::optional<std::string>& to) {
  if (!localId_) return;
  if (to) KMObjectLocalIdStore::currentStore()->setObjectId(*to, *localId_);
  localId_.reset();
}

Dictionary KMObject::_estimatedData() const {
  platform::RecursiveMutexLock lock(lock_);
  return estimatedData_.dictionaryRepresentation();
}

std::uint64_t KMObject::_deletingEventuallyCount() const {
  platform::RecursiveMutexLock lock(lock_);
  return deletingEventuallyCount_;
}

void KMObject::_setDeletingEventuallyCount(std::uint64_t count) {
  platform::RecursiveMutexLock lock(lock_);
  deletingEventuallyCount_ = count;
}

KMMulticastDelegate::Subscription KMObject::registerSaveListener(KMMulticastDelegate::Callback callback) {
  platform::RecursiveMutexLock lock(lock_);
  // The delegate is created on first use; unregistering also creates it, so both calls work before
  // any listener exists.
  if (!saveDelegate_) saveDelegate_ = std::make_unique<KMMulticastDelegate>();
  return saveDelegate_->subscribe(std::move(callback));
}

void KMObject::unregisterSaveListener(KMMulticastDelegate::Subscription subscription) {
  platform::RecursiveMutexLock lock(lock_);
  if (!saveDelegate_) saveDelegate_ = std::make_unique<KMMulticastDelegate>();
  saveDelegate_->unsubscribe(subscription);
}

void KMObject::_notifySaveListeners(const Value& result, const std::shared_ptr<platform::Error>& error) {
  // The delegate is copied under the lock and invoked after release, so callbacks can use this
  // object without running inside its lock.
  KMMulticastDelegate listeners;
  {
    platform::RecursiveMutexLock lock(lock_);
    if (!saveDelegate_) return;
    listeners = *saveDelegate_;
  }
  listeners.invoke(result, error);
}

// Walks the estimated data and gathers each child KMObject that has an objectId and complete data,
// keyed by id. The result has the map shape KMKnownKumoObjectDecoder takes. For duplicate ids the
// first one found is kept, and values are returned unchanged to the traversal.
std::unordered_map<std::string, KMObject::Pointer> KMObject::_collectFetchedObjects() const {
  std::unordered_map<std::string, Pointer> fetched;
  platform::RecursiveMutexLock lock(lock_);
  KMInternalUtils::traverseObject(estimatedData_.dictionaryRepresentation(), [&](const Value& value) {
    if (const auto object = value.object<KMObject>()) {
      const auto objectId = object->objectId();
      if (objectId && object->isDataAvailable()) fetched.emplace(*objectId, object);
    }
    return value;
  });
  return fetched;
}

// Key-value interface

void KMObject::setObject(const Value& object, const std::string& key) {
  _setObject(object, key, false);
}

void KMObject::_setObject(const Value& object, const std::string& key, bool onlyIfDifferent) {
  // A nil value raises here, before any lock or check.
  if (object.isNil())
    Exception::raise(Exception::kInvalidArgument,
                     "Can't use nil for keys or values on KMObject. Use NSNull for values.");
  // The comparison reads through objectForKey before the lock is taken, so it raises for a key
  // with no data.
  if (onlyIfDifferent) {
    const Value current = objectForKey(key);
    if (current == object) return;
  }
  platform::RecursiveMutexLock lock(lock_);
  // A field operation passed as a value is performed as it is; anything else must pass
  // isAllowedValue and is wrapped in a Set.
  if (const auto operation = KMFieldOperationFromValue(object)) return performOperation(operation, key);
  if (!isAllowedValue(object))
    Exception::raise(Exception::kInvalidArgument,
                     platform::format("KMObject values may not have class: %@", valueClassName(object)));
  performOperation(KMSetOperation::setWithValue(object), key);
}

Value KMObject::objectForKey(const std::string& key) const {
  platform::RecursiveMutexLock lock(lock_);
  // Keys not yet available raise kInternalInconsistency instead of returning nil.
  if (!isDataAvailableForKeyLocked(key))
    Exception::raise(
        Exception::kInternalInconsistency,
        platform::format("Key \"%@\" has no data.  Call fetchIfNeeded before getting its value.", key));
  Value value = estimatedData_.objectForKey(key);
  // Objects are only ever made mutable through their factories, so the shared copy may be replaced here.
  auto* self = const_cast<KMObject*>(this);
  if (key == "ACL") {
    if (const auto acl = value.object<KMACL>(); acl && acl->isShared()) {
      auto unshared = acl->createUnsharedCopy();
      self->setObject(unshared, "ACL");
      return unshared;
    }
  }
  // A relation read from the object is pointed at this object and key before it is returned.
  if (const auto relation = value.object<KMRelation>())
    relation->ensureParentIs(self->shared_from_this(), key);
  return value;
}

void KMObject::removeObjectForKey(const std::string& key) {
  platform::RecursiveMutexLock lock(lock_);
  // Only a non-nil current value queues a Delete, so removing an absent key changes nothing.
  // objectForKey still raises for a key with no data.
  if (!objectForKey(key).isNil()) performOperation(KMDeleteOperation::operation(), key);
}

void KMObject::addObject(const Value& object, const std::string& key) {
  // The single-object forms wrap the value in a one-element array and share the array operations.
  addObjectsFromArray(Array{object}, key);
}

void KMObject::addObjectsFromArray(const Array& objects, const std::string& key) {
  performOperation(KMAddOperation::addWithObjects(objects), key);
}

void KMObject::addUniqueObject(const Value& object, const std::string& key) {
  addUniqueObjectsFromArray(Array{object}, key);
}

void KMObject::addUniqueObjectsFromArray(const Array& objects, const std::string& key) {
  performOperation(KMAddUniqueOperation::addUniqueWithObjects(objects), key);
}

void KMObject::removeObject(const Value& object, const std::string& key) {
  removeObjectsInArray(Array{object}, key);
}

void KMObject::removeObjectsInArray(const Array& objects, const std::string& key) {
  performOperation(KMRemoveOperation::removeWithObjects(objects), key);
}

void KMObject::incrementKey(const std::string& key) {
  // The default increment is 1.
  incrementKey(key, platform::Number(1));
}

void KMObject::incrementKey(const std::string& key, const platform::Number& amount) {
  performOperation(KMIncrementOperation::incrementWithAmount(amount), key);
}

std::shared_ptr<KMRelation> KMObject::relationForKey(const std::string& key) {
  platform::RecursiveMutexLock lock(lock_);
  // A new relation is made on each call; the class it targets is taken from any relation already
  // stored under the key.
  auto relation = KMRelation::relationForObject(shared_from_this(), key);
  if (const auto existing = estimatedData_.objectForKey(key).object<KMRelation>())
    relation->setTargetClass(existing->targetClass());
  return relation;
}

std::shared_ptr<KMRelation> KMObject::dynamicRelation(const std::string& key) {
  // Looks the key up as a property through the subclassing controller before building the
  // relation.
  KMObjectSubclassingController::defaultController()->propertyForName(classDescriptor(), key);
  return relationForKey(key);
}

void KMObject::raiseUnsupportedTypeEncoding(const char* encoding) {
  Exception::raise(Exception::kInternalInconsistency,
                   platform::format("Unsupported type encoding %s!", encoding));
}

void KMObject::revert() {
  platform::RecursiveMutexLock lock(lock_);
  // Nothing is reverted unless the object or one of its children is dirty.
  if (!isDirty(true)) return;
  std::unordered_set<std::string> keys;
  // Keys known from server data or from sets already in flight stay available. Only keys
  // introduced by the unsaved set lose availability. Example: server data {a} with unsaved b
  // leaves just a available, so reading b on an incomplete object raises again.
  for (const auto& [key, value] : state_->serverData()) keys.insert(key);
  for (std::size_t i = 0; i + 1 < operationSetQueue_.size(); ++i)
    for (const auto& [key, operation] : operationSetQueue_[i]->entries()) keys.insert(key);
  // Only the unsaved set is cleared; sets being saved stay queued.
  operationSetQueue_.back()->removeAllObjects();
  std::erase_if(availableKeys_, [&](const std::string& key) { return !keys.contains(key); });
  rebuildEstimatedDataLocked();
}

void KMObject::revertObjectForKey(const std::string& key) {
  platform::RecursiveMutexLock lock(lock_);
  const auto& unsaved = operationSetQueue_.back();
  // Keys with no unsaved operation are left alone.
  if (!unsaved->objectForKey(key)) return;
  unsaved->removeObjectForKey(key);
  rebuildEstimatedDataLocked();
  // Availability is dropped even when server data still holds the key, unless the object is
  // complete.
  availableKeys_.erase(key);
}

// Description

std::string KMObject::flatDescription() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  const auto local = localId();
  // An absent local id prints as a nil value.
  return platform::format("<%@: %@, objectId: %@, localId: %@>", displayClassName(), std::string(address),
                          displayObjectId(), local ? Value(*local) : Value());
}

std::string KMObject::recursiveDescription() const {
  return platform::format("%@ %@", flatDescription(), _estimatedData());
}

std::string KMObject::description() const {
  // A nested call on the same thread, for example through a cycle of children, gets the flat form.
  if (printingDescription) return flatDescription();
  printingDescription = true;
  std::string text;
  try {
    text = recursiveDescription();
  } catch (...) {
    printingDescription = false;
    throw;
  }
  printingDescription = false;
  return text;
}

// Hooks

std::shared_ptr<TLTask<Value>> KMObject::_validateFetchAsync() {
  // Fails with kMissingObjectId for an object never saved; otherwise resolves with an empty
  // result.
  if (!objectId())
    return TLTask<Value>::taskWithError(KMErrorUtilities::errorWithCode(
        KMErrorCode::kMissingObjectId, "Can't fetch an object that hasn't been saved to the server."));
  return TLTask<Value>::taskWithResult({});
}

std::shared_ptr<TLTask<Value>> KMObject::_validateDeleteAsync() {
  return TLTask<Value>::taskWithResult({});
}

std::shared_ptr<TLTask<Value>> KMObject::_validateSaveEventuallyAsync() {
  return TLTask<Value>::taskWithResult({});
}

// The remaining hooks have default bodies: no checks, the session token passed through, and each
// base flow run as given.
void KMObject::_checkSaveParametersWithCurrentUser(const Pointer&) {}

std::optional<std::string> KMObject::_sessionTokenForSaveCommand(
    const std::optional<std::string>& sessionToken) const {
  return sessionToken;
}

KMObject::Task KMObject::saveAsync(const Task& toAwait, const Flow& baseSave) {
  return baseSave(toAwait);
}

KMObject::Task KMObject::fetchAsync(const Task& toAwait, const Flow& baseFetch) {
  return baseFetch(toAwait);
}

KMObject::Task KMObject::handleSaveResultAsync(const std::optional<Dictionary>& result,
                                               const SaveResultFlow& baseHandling) {
  return baseHandling(result);
}

// Change tracking

void KMObject::performOperation(const KMFieldOperation::Pointer& operation, const std::string& key) {
  platform::RecursiveMutexLock lock(lock_);
  const auto& unsaved = operationSetQueue_.back();
  // Merged before it is applied: whichever of the two refuses the operation, nothing has changed yet.
  KMFieldOperation::Pointer merged = operation->mergeWithPrevious(unsaved->objectForKey(key));
  // The raw operation is applied to estimated data, which already reflects the earlier pending
  // operation, so the two stay in step with the merged entry.
  estimatedData_.applyFieldOperation(*operation, key);
  unsaved->setObject(std::move(merged), key);
  availableKeys_.insert(key);
}

bool KMObject::_containsOperationSet(const KMOperationSet& operationSet) const {
  platform::RecursiveMutexLock lock(lock_);
  for (const auto& set : operationSetQueue_)
    if (set.get() == &operationSet || set->uuid() == operationSet.uuid()) return true;
  return false;
}

bool KMObject::_hasOutstandingOperations() const {
  platform::RecursiveMutexLock lock(lock_);
  // More than one set means at least one save is in flight.
  return operationSetQueue_.size() > 1;
}

bool KMObject::_hasChanges() const {
  platform::RecursiveMutexLock lock(lock_);
  return operationSetQueue_.back()->count() > 0;
}

KMOperationSet::Pointer KMObject::unsavedChanges() const {
  platform::RecursiveMutexLock lock(lock_);
  return operationSetQueue_.back();
}

std::vector<KMOperationSet::Pointer> KMObject::operationSetQueue() const {
  platform::RecursiveMutexLock lock(lock_);
  std::vector<KMOperationSet::Pointer> copies;
  for (const auto& set : operationSetQueue_) copies.push_back(set->copy());
  return copies;
}

// Closes the unsaved set and returns it for sending; edits after this land in a fresh last set.
// Each call is answered by one _mergeAfterSaveWithResult, which removes the oldest set.
KMOperationSet::Pointer KMObject::startSave() {
  platform::RecursiveMutexLock lock(lock_);
  KMOperationSet::Pointer closed = operationSetQueue_.back();
  operationSetQueue_.push_back(KMOperationSet::operationSet());
  return closed;
}

bool KMObject::isDirtyLocked() const {
  // Caller holds lock_. Dirty means deleted, flagged dirty, or holding unsaved operations; sets
  // already being saved do not count.
  return state_->isDeleted() || dirty_ || operationSetQueue_.back()->count() > 0;
}

bool KMObject::isDirty(bool considerChildren) const {
  platform::RecursiveMutexLock lock(lock_);
  if (isDirtyLocked()) return true;
  if (!considerChildren) return false;
  std::unordered_set<const KMObject*> visited;
  return _areChildrenDirty(visited);
}

bool KMObject::_areChildrenDirty(std::unordered_set<const KMObject*>& visited) const {
  // The visited set stops cycles: an object seen before is not checked again.
  if (!visited.insert(this).second) return false;
  platform::RecursiveMutexLock lock(lock_);
  if (isDirtyLocked()) return true;
  // Only KMObject values stored directly under a key are followed; objects nested inside arrays or
  // dictionaries are not examined.
  for (const auto& [key, value] : estimatedData_.dictionaryRepresentation()) {
    const auto child = value.object<KMObject>();
    if (child && child->_areChildrenDirty(visited)) return true;
  }
  return false;
}

bool KMObject::isDirtyForKey(const std::string& key) const {
  platform::RecursiveMutexLock lock(lock_);
  // Looks only at the unsaved set, not at sets in flight.
  return operationSetQueue_.back()->objectForKey(key) != nullptr;
}

void KMObject::_setDirty(bool dirty) {
  platform::RecursiveMutexLock lock(lock_);
  dirty_ = dirty;
}

void KMObject::setHasBeenFetched(bool fetched) {
  platform::RecursiveMutexLock lock(lock_);
  if (state_->isComplete() == fetched) return;
  state_ = state_->copyByMutatingWithBlock([&](KMObjectState& state) { state.setIsComplete(fetched); });
}

void KMObject::_setDeleted(bool deleted) {
  platform::RecursiveMutexLock lock(lock_);
  if (state_->isDeleted() == deleted) return;
  state_ = state_->copyByMutatingWithBlock([&](KMObjectState& state) { state.setIsDeleted(deleted); });
}

void KMObject::rebuildEstimatedData() {
  platform::RecursiveMutexLock lock(lock_);
  rebuildEstimatedDataLocked();
}

void KMObject::rebuildEstimatedDataLocked() {
  // Caller holds lock_. Recomputes estimated data from server data and every queued set, in queue
  // order.
  estimatedData_ = KMObjectEstimatedData(state_->serverData(), operationSetQueue_);
}

// Merges

KMObject::Pointer KMObject::mergeFromObject(const Pointer& other) {
  // Merging an object into itself does nothing.
  if (other.get() == this) return shared_from_this();
  // The other object's state is taken before this lock, so the two locks are never held together.
  const KMObjectState::Pointer theirs = other->_state();
  platform::RecursiveMutexLock lock(lock_);
  // Takes id, timestamps and server data from the other object and clears dirty, but keeps this
  // object's own queued operations.
  state_ = state_->copyByMutatingWithBlock([&](KMObjectState& state) {
    state.setObjectId(theirs->objectId());
    state.setCreatedAt(theirs->createdAt());
    state.setUpdatedAt(theirs->updatedAt());
    state.setServerData(theirs->serverData());
  });
  dirty_ = false;
  rebuildEstimatedDataLocked();
  return shared_from_this();
}

void KMObject::_mergeFromServerWithResult(const Dictionary& result, const KMDecoder& decoder,
                                          bool completeData) {
  platform::RecursiveMutexLock lock(lock_);
  mergeFromServerLocked(result, decoder, completeData);
}

// Caller holds lock_. Completeness can only be raised here. objectId, timestamps and ACL
// dictionaries get dedicated handling, and every other value is decoded with the given decoder.
// Estimated data is not rebuilt here; callers rebuild after the state merge.
void KMObject::mergeFromServerLocked(const Dictionary& result, const KMDecoder& decoder, bool completeData) {
  auto state = state_->copy();
  state->setIsComplete(state->isComplete() || completeData);
  for (const auto& [key, value] : result) {
    if (key == "objectId") {
      state->setObjectId(stringOf(value));
    } else if (key == "createdAt" || key == "updatedAt") {
      setDateField(*state, key, value);
    } else if (key == "ACL" && value.dictionary()) {
      state->setServerDataObject(KMACL::ACLWithDictionary(*value.dictionary()), key);
    } else {
      state->setServerDataObject(decoder.decodeObject(value), key);
    }
  }
  // A result with createdAt but no updatedAt, as when an object is first created, uses createdAt
  // for both.
  if (!state->updatedAt() && state->createdAt()) state->setUpdatedAt(state->createdAt());
  replaceState(std::move(state));
  // Every key of the result becomes available, including objectId and the dates.
  for (const auto& [key, value] : result) availableKeys_.insert(key);
  dirty_ = false;
}

void KMObject::_mergeAfterFetchWithResult(const Dictionary& result, const KMDecoder& decoder,
                                          bool completeData) {
  platform::RecursiveMutexLock lock(lock_);
  _mergeFromServerWithResult(result, decoder, completeData);
  // Only a complete result removes keys it lacks; a partial fetch leaves other keys as they were.
  if (completeData) removeOldKeysAfterFetchLocked(result);
  rebuildEstimatedDataLocked();
}

void KMObject::removeOldKeysAfterFetch(const Dictionary& result) {
  platform::RecursiveMutexLock lock(lock_);
  removeOldKeysAfterFetchLocked(result);
}

// Caller holds lock_. Server keys missing from the result are removed and made unavailable.
// Example: server data {a, b} with result {a} drops b.
void KMObject::removeOldKeysAfterFetchLocked(const Dictionary& result) {
  std::vector<std::string> oldKeys;
  for (const auto& [key, value] : state_->serverData())
    if (!result.contains(key)) oldKeys.push_back(key);
  if (oldKeys.empty()) return;
  state_ = state_->copyByMutatingWithBlock(
      [&](KMObjectState& state) { state.removeServerDataObjectsForKeys(oldKeys); });
  for (const auto& key : oldKeys) availableKeys_.erase(key);
}

void KMObject::_mergeAfterSaveWithResult(const std::optional<Dictionary>& result, const KMDecoder& decoder) {
  platform::RecursiveMutexLock lock(lock_);
  // The front set is the oldest one closed by startSave, which is the one this result answers.
  KMOperationSet::Pointer sent = operationSetQueue_.front();
  operationSetQueue_.erase(operationSetQueue_.begin());
  // Keeps at least one set, the unsaved one, in the queue.
  if (operationSetQueue_.empty()) operationSetQueue_.push_back(KMOperationSet::operationSet());
  if (result) {
    // On success the sent operations become server data before the server's reply is merged over
    // them.
    state_ = state_->copyByMutatingWithBlock([&](KMObjectState& state) { state.applyOperationSet(*sent); });
    _mergeFromServerWithResult(*result, decoder, false);
    rebuildEstimatedDataLocked();
    return;
  }
  try {
    // On failure the sent set is folded into the next set, so its changes are retried with the
    // following save. Estimated data already includes both sets, so no rebuild is needed.
    operationSetQueue_.front()->mergeOperationSet(*sent);
  } catch (const Exception& exception) {
    // Changes made since cannot follow the failed ones; the failed set waits as a save of its own rather
    // than being lost.
    operationSetQueue_.insert(operationSetQueue_.begin(), sent);
    KMLogger::sharedLogger()->logMessageWithLevel(KMLoggingLevelWarning, KMLoggingTagCommon,
                                                  "The changes of a failed save stay queued on their own: %@",
                                                  exception.reason());
  }
}

Value KMObject::_convertToDictionaryForSaving(const KMOperationSet& operationSet,
                                              const KMEncoder& encoder) const {
  Dictionary operations;
  {
    // Operations are gathered under the lock and encoded after release.
    platform::RecursiveMutexLock lock(lock_);
    for (const auto& [key, operation] : operationSet.entries()) operations.set(key, operation);
  }
  return encoder.encodeObject(operations);
}

// REST dictionary

Dictionary KMObject::RESTDictionaryWithObjectEncoder(const KMEncoder& encoder,
                                                     std::vector<std::string>* operationSetUUIDs) const {
  KMObjectState::Pointer state;
  std::vector<KMOperationSet::Pointer> queue;
  std::uint64_t deletingEventually = 0;
  {
    // Snapshots the state, copies of the queue and the deleting count under the lock, then builds
    // the dictionary without it.
    platform::RecursiveMutexLock lock(lock_);
    state = state_;
    for (const auto& set : operationSetQueue_) queue.push_back(set->copy());
    deletingEventually = deletingEventuallyCount_;
  }
  return RESTDictionaryWithObjectEncoder(encoder, operationSetUUIDs, state, queue, deletingEventually);
}

Dictionary KMObject::RESTDictionaryWithObjectEncoder(const KMEncoder& encoder,
                                                     std::vector<std::string>* operationSetUUIDs,
                                                     const KMObjectState::Pointer& state,
                                                     const std::vector<KMOperationSet::Pointer>& queue,
                                                     std::uint64_t deletingEventually) const {
  // The state's own dictionary gets className, __complete, isDeletingEventually and __operations,
  // one REST form per queued set in queue order. The set uuids are written out in that same order
  // when requested.
  Dictionary dictionary = state->dictionaryRepresentationWithObjectEncoder(encoder);
  dictionary.set("className", state->kumoClassName());
  dictionary.set("__complete", state->isComplete());
  dictionary.set("isDeletingEventually", static_cast<unsigned long long>(deletingEventually));
  Array operations;
  std::vector<std::string> uuids;
  for (const auto& set : queue) {
    operations.push_back(set->RESTDictionaryUsingObjectEncoder(encoder));
    uuids.push_back(set->uuid());
  }
  dictionary.set("__operations", operations);
  if (operationSetUUIDs) *operationSetUUIDs = std::move(uuids);
  return dictionary;
}

void KMObject::mergeFromRESTDictionary(const Dictionary& dictionary, const KMDecoder& decoder) {
  platform::RecursiveMutexLock lock(lock_);
  auto state = state_->copy();
  bool takeServer = false;
  // Stored data wins unless the local updatedAt is later than the stored one. Example: local later
  // than stored keeps local fields. A stored date that does not parse also lets stored data win.
  // Without a stored updatedAt, stored data wins only when the local one is missing too.
  if (const Value* stored = dictionary.find("updatedAt")) {
    const auto storedDate = dateOf(*stored);
    takeServer = !(state->updatedAt() && storedDate && *state->updatedAt() > *storedDate);
  } else {
    takeServer = !state->updatedAt();
  }

  for (const auto& [key, value] : dictionary) {
    if (key == "__operations") {
      // Stored operation sets are merged whichever side wins.
      if (const Array* sets = value.array()) mergeStoredOperationSets(*sets, decoder);
    } else if (key == "__complete") {
      state->setIsComplete(state->isComplete() || value.boolValue());
    } else if (key == "isDeletingEventually") {
      // A missing or non-number count resets deleting-eventually to zero.
      deletingEventuallyCount_ = value.number() ? value.number()->unsignedLongLongValue() : 0;
    } else {
      // Every other stored key becomes available, even when the local state is kept.
      availableKeys_.insert(key);
      // __type and className are not field data and are never copied into the state.
      if (!takeServer || key == "__type" || key == "className") continue;
      if (key == "objectId") {
        state->setObjectId(stringOf(value));
      } else if (key == "createdAt" || key == "updatedAt") {
        setDateField(*state, key, value);
      } else if (key == "ACL" && value.dictionary()) {
        state->setServerDataObject(KMACL::ACLWithDictionary(*value.dictionary()), key);
      } else {
        state->setServerDataObject(decoder.decodeObject(value), key);
      }
    }
  }
  if (!state->updatedAt() && state->createdAt()) state->setUpdatedAt(state->createdAt());
  const bool wasDirty = dirty_;
  replaceState(std::move(state));
  // Restoring from storage keeps the dirty flag as it was, unlike a server merge, which clears it.
  dirty_ = wasDirty;
  if (takeServer) {
    // A complete stored copy drops server keys it lacks; a partial one marks the object
    // incomplete.
    if (dictionary["__complete"].boolValue()) {
      removeOldKeysAfterFetchLocked(dictionary);
    } else {
      setHasBeenFetched(false);
    }
  }
  rebuildEstimatedDataLocked();
}

// Walks stored sets in order. Ordinary sets accumulate into remote, with each later set absorbing
// the earlier ones. A save-eventually set first folds the pending remote into the local unsaved
// set, then joins the queue unless already present. Elements that are not dictionaries are
// skipped.
void KMObject::mergeStoredOperationSets(const Array& stored, const KMDecoder& decoder) {
  KMOperationSet::Pointer remote;
  for (const auto& element : stored) {
    const Dictionary* form = element.dictionary();
    if (!form) continue;
    KMOperationSet::Pointer set = KMOperationSet::operationSetFromRESTDictionary(*form, decoder);
    if (set->isSaveEventually()) {
      if (remote) operationSetQueue_.back()->mergeOperationSet(*remote);
      if (!_containsOperationSet(*set)) {
        // Inserts just before the last set, the unsaved one, so it is sent ahead of local edits.
        const std::size_t index = operationSetQueue_.empty() ? 0 : operationSetQueue_.size() - 1;
        operationSetQueue_.insert(operationSetQueue_.begin() + static_cast<std::ptrdiff_t>(index), set);
      }
      remote.reset();
    } else {
      if (remote) set->mergeOperationSet(*remote);
      remote = set;
    }
  }
  KMOperationSet::Pointer& local = operationSetQueue_.back();
  // A set stored without a time counts as the oldest, so that nothing stored is lost for the lack of one.
  const auto earliest = [](const KMOperationSet::Pointer& set) {
    return set->updatedAt().value_or(platform::Date(std::numeric_limits<std::int64_t>::min()));
  };
  // A timed local set no older than the merged remote absorbs it. Otherwise remote absorbs the
  // local changes and replaces the last set. A local set with no time and no remote set raises.
  if (local->updatedAt() && (!remote || earliest(local) >= earliest(remote))) {
    if (remote) local->mergeOperationSet(*remote);
    return;
  }
  if (!remote) Exception::raise(Exception::kInternalInconsistency, "'remoteOperationSet' should not be nil.");
  remote->mergeOperationSet(*local);
  local = remote;
}

// Objects from result dictionaries

KMObject::Pointer KMObject::_objectFromDictionary(const Dictionary& dictionary,
                                                  const std::string& defaultClassName, bool completeData,
                                                  const KMDecoder& decoder) {
  // The stored className wins over the default; a missing objectId makes a new-object pointer.
  const auto className = stringOf(dictionary["className"]).value_or(defaultClassName);
  Pointer object = objectWithoutDataWithClassName(className, stringOf(dictionary["objectId"]));
  object->_mergeAfterFetchWithResult(dictionary, decoder, completeData);
  return object;
}

KMObject::Pointer KMObject::_objectFromDictionary(const Dictionary& dictionary,
                                                  const std::string& defaultClassName, bool completeData) {
  return _objectFromDictionary(dictionary, defaultClassName, completeData, *KMDecoder::objectDecoder());
}

KMObject::Pointer KMObject::_objectFromDictionary(const Dictionary& dictionary,
                                                  const std::string& defaultClassName,
                                                  const std::vector<std::string>& selectedKeys) {
  // An empty key selection means a complete fetch. Otherwise the object stays incomplete, but each
  // selected key becomes available even when the result lacks it, so reading it yields nil rather
  // than raising.
  Pointer object = _objectFromDictionary(dictionary, defaultClassName, selectedKeys.empty());
  platform::RecursiveMutexLock lock(object->lock_);
  for (const auto& key : selectedKeys) object->availableKeys_.insert(key);
  return object;
}

// Local ids

std::string KMObject::getOrCreateLocalId() {
  // An existing local id is reused. A new one is only created for objects without an objectId;
  // otherwise this raises.
  platform::RecursiveMutexLock lock(lock_);
  if (!localId_) {
    if (state_->objectId())
      Exception::raise(Exception::kInternalInconsistency,
                       "A localId should not be created for an object with an objectId.");
    localId_ = KMObjectLocalIdStore::currentStore()->createLocalId();
  }
  return *localId_;
}

void KMObject::resolveLocalId() {
  platform::RecursiveMutexLock lock(lock_);
  // Raises when there is no local id, or when the store has no objectId recorded for it.
  if (!localId_)
    Exception::raise(Exception::kInternalInconsistency,
                     "Tried to resolve a localId for an object with no localId.");
  const auto objectId = KMObjectLocalIdStore::currentStore()->objectIdForLocalId(*localId_);
  if (!objectId)
    Exception::raise(Exception::kInternalInconsistency,
                     "Tried to save an object with a pointer to a new, unsaved object.");
  // The local id is cleared before setObjectId, so the id change is not recorded back into the
  // store against it.
  localId_.reset();
  setObjectId(objectId);
}
