#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "client/object/KMFieldOperation.h"
#include "client/object/KMObjectClassDescriptor.h"
#include "client/object/KMObjectEstimatedData.h"
#include "client/object/KMObjectState.h"
#include "client/object/KMOperationSet.h"
#include "client/runtime/KMMulticastDelegate.h"
#include "client/runtime/KMTaskQueue.h"
#include "client/runtime/KMTraversable.h"
#include "client/runtime/TLTask.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class KMACL;
class KMDecoder;
class KMEncoder;
class KMRelation;

// The client's cloud object: a backend class name, an object id once saved, creation and update times, an
// ACL and key-value fields. It holds the server's snapshot (the state) plus a queue of pending operation
// sets, and every read sees the snapshot with those sets applied. One re-entrant lock guards it all.
//
// Objects are made by the factories only: a subclass instance is made through its class descriptor, then
// initialised in a second step that calls the subclass's hooks.
class KMObject : public platform::Object,
                 public KMTraversable,
                 public std::enable_shared_from_this<KMObject> {
 protected:
  class Passkey {
    friend class KMObject;
    Passkey() = default;
  };
  // For subclasses' makers.
  static Passkey passkey() { return {}; }

 public:
  using Pointer = std::shared_ptr<KMObject>;

  explicit KMObject(Passkey);
  ~KMObject() override;

  static const KMObjectClassDescriptor& descriptor();
  virtual const KMObjectClassDescriptor& classDescriptor() const { return descriptor(); }

  // Factories. A class name with a registered subclass makes an instance of that subclass.
  static Pointer objectWithClassName(const std::string& className);
  static Pointer objectWithClassName(const std::string& className, const std::optional<std::string>& objectId,
                                     bool completeData);
  static Pointer objectWithClassName(const std::string& className, const platform::Dictionary& dictionary);
  static Pointer objectWithoutDataWithClassName(const std::string& className,
                                                const std::optional<std::string>& objectId);
  static Pointer objectWithoutDataWithClassNameLocalId(const std::string& className,
                                                       const std::string& localId);
  // A new object of the subclass, which must name a backend class and be registered.
  static Pointer object(const KMObjectClassDescriptor& subclass);
  static Pointer objectWithoutDataWithObjectId(const KMObjectClassDescriptor& subclass,
                                               const std::optional<std::string>& objectId);
  template <class T>
  static std::shared_ptr<T> object() {
    return std::dynamic_pointer_cast<T>(object(T::descriptor()));
  }
  template <class T>
  static std::shared_ptr<T> objectWithoutDataWithObjectId(const std::optional<std::string>& objectId) {
    return std::dynamic_pointer_cast<T>(objectWithoutDataWithObjectId(T::descriptor(), objectId));
  }
  static void registerSubclass(const KMObjectClassDescriptor& subclass);
  template <class T>
  static void registerSubclass() {
    registerSubclass(T::descriptor());
  }
  static void assertSubclassIsRegistered(const KMObjectClassDescriptor& subclass);

  // Identity and metadata.
  std::optional<std::string> objectId() const;
  void setObjectId(const std::optional<std::string>& objectId);
  std::string kumoClassName() const;
  std::optional<platform::Date> createdAt() const;
  std::optional<platform::Date> updatedAt() const;
  std::shared_ptr<KMACL> ACL() const;
  void setACL(const std::shared_ptr<KMACL>& acl);
  std::shared_ptr<KMACL> ACLWithoutCopying() const;
  std::vector<std::string> allKeys() const override;
  bool isDataAvailable() const;
  bool isDataAvailableForKey(const std::string& key) const;
  bool isDirty() const { return isDirty(true); }
  bool isDirty(bool considerChildren) const;
  bool isDirtyForKey(const std::string& key) const;
  std::string displayObjectId() const;
  virtual std::string displayClassName() const;
  std::optional<std::string> localId() const;
  void setLocalId(const std::optional<std::string>& localId);

  // Key-value interface. Keys without data raise; values must be of an allowed kind. A subclass may guard
  // keys of its own in setObject and removeObjectForKey before it calls these.
  virtual void setObject(const platform::Value& object, const std::string& key);
  void _setObject(const platform::Value& object, const std::string& key, bool onlyIfDifferent);
  platform::Value objectForKey(const std::string& key) const override;
  virtual void removeObjectForKey(const std::string& key);
  void addObject(const platform::Value& object, const std::string& key);
  void addObjectsFromArray(const platform::Array& objects, const std::string& key);
  void addUniqueObject(const platform::Value& object, const std::string& key);
  void addUniqueObjectsFromArray(const platform::Array& objects, const std::string& key);
  void removeObject(const platform::Value& object, const std::string& key);
  virtual void removeObjectsInArray(const platform::Array& objects, const std::string& key);
  void incrementKey(const std::string& key);
  void incrementKey(const std::string& key, const platform::Number& amount);
  std::shared_ptr<KMRelation> relationForKey(const std::string& key);
  void revert();
  void revertObjectForKey(const std::string& key);

  std::string description() const override;

  // Save listeners: told with the object when a save ends.
  KMMulticastDelegate::Subscription registerSaveListener(KMMulticastDelegate::Callback callback);
  void unregisterSaveListener(KMMulticastDelegate::Subscription subscription);
  // Tells every save listener, outside the object's lock.
  void _notifySaveListeners(const platform::Value& result, const std::shared_ptr<platform::Error>& error);

  // Hooks of the built-in subclasses.
  virtual bool needsDefaultACL() const { return true; }
  // A lazy user that the backend does not know yet.
  virtual bool _isLazy() const { return false; }
  virtual std::shared_ptr<TLTask<platform::Value>> _validateFetchAsync();
  virtual std::shared_ptr<TLTask<platform::Value>> _validateDeleteAsync();
  virtual std::shared_ptr<TLTask<platform::Value>> _validateSaveEventuallyAsync();
  virtual void _objectWillSave() {}
  // May raise before a save sends anything: a user saves only itself.
  virtual void _checkSaveParametersWithCurrentUser(const Pointer& currentUser);
  // The session token the object's own save command carries, given the current user's.
  virtual std::optional<std::string> _sessionTokenForSaveCommand(
      const std::optional<std::string>& sessionToken) const;

  // "Around" hooks of the network flows, which sit above this layer: each flow hands the object its own base
  // step, and a subclass may run other work around that step or in its place.
  using Task = std::shared_ptr<TLTask<platform::Value>>;
  using Flow = std::function<Task(const Task& toAwait)>;
  using SaveResultFlow = std::function<Task(const std::optional<platform::Dictionary>& result)>;
  // The save of this object after `toAwait`.
  virtual Task saveAsync(const Task& toAwait, const Flow& baseSave);
  // The fetch of this object after `toAwait`.
  virtual Task fetchAsync(const Task& toAwait, const Flow& baseFetch);
  // The handling of a save's reply (none when the save failed).
  virtual Task handleSaveResultAsync(const std::optional<platform::Dictionary>& result,
                                     const SaveResultFlow& baseHandling);

  // Change tracking, for the save, fetch and delete flows.
  void performOperation(const KMFieldOperation::Pointer& operation, const std::string& key);
  bool _containsOperationSet(const KMOperationSet& operationSet) const;
  bool _hasOutstandingOperations() const;
  bool _hasChanges() const;
  KMOperationSet::Pointer unsavedChanges() const;
  // Copies of the queued sets, oldest first.
  std::vector<KMOperationSet::Pointer> operationSetQueue() const;
  // Closes the unsaved changes for a save and opens a new set for further changes; returns the closed set.
  KMOperationSet::Pointer startSave();
  bool _areChildrenDirty(std::unordered_set<const KMObject*>& visited) const;
  void _setDirty(bool dirty);
  void setHasBeenFetched(bool fetched);
  void _setDeleted(bool deleted);
  void rebuildEstimatedData();
  KMObjectState::Pointer _state() const;
  void set_state(const KMObjectState::Pointer& state);
  platform::Dictionary _estimatedData() const;
  std::uint64_t _deletingEventuallyCount() const;
  void _setDeletingEventuallyCount(std::uint64_t count);
  KMTaskQueue& taskQueue() { return taskQueue_; }
  KMTaskQueue& _eventuallyTaskQueue() { return eventuallyTaskQueue_; }
  // Reachable objects with an id and data, by object id.
  std::unordered_map<std::string, Pointer> _collectFetchedObjects() const;

  // Merges. Every server reply reaches the state through _mergeFromServerWithResult, so a subclass that
  // overrides it sees fetch, save and log-in replies alike.
  virtual Pointer mergeFromObject(const Pointer& other);
  virtual void _mergeFromServerWithResult(const platform::Dictionary& result, const KMDecoder& decoder,
                                          bool completeData);
  void _mergeAfterFetchWithResult(const platform::Dictionary& result, const KMDecoder& decoder,
                                  bool completeData);
  void removeOldKeysAfterFetch(const platform::Dictionary& result);
  // Without a result the save failed and its changes go on with the next save.
  void _mergeAfterSaveWithResult(const std::optional<platform::Dictionary>& result, const KMDecoder& decoder);
  // The body of a save request for the closed set.
  virtual platform::Value _convertToDictionaryForSaving(const KMOperationSet& operationSet,
                                                        const KMEncoder& encoder) const;

  // The serialised form for the local datastore.
  platform::Dictionary RESTDictionaryWithObjectEncoder(
      const KMEncoder& encoder, std::vector<std::string>* operationSetUUIDs = nullptr) const;
  virtual void mergeFromRESTDictionary(const platform::Dictionary& dictionary, const KMDecoder& decoder);

  // Objects from result dictionaries.
  static Pointer _objectFromDictionary(const platform::Dictionary& dictionary,
                                       const std::string& defaultClassName, bool completeData,
                                       const KMDecoder& decoder);
  static Pointer _objectFromDictionary(const platform::Dictionary& dictionary,
                                       const std::string& defaultClassName, bool completeData);
  static Pointer _objectFromDictionary(const platform::Dictionary& dictionary,
                                       const std::string& defaultClassName,
                                       const std::vector<std::string>& selectedKeys);

  // Local ids.
  std::string getOrCreateLocalId();
  void resolveLocalId();

 protected:
  // The subclass's part of initialisation, after the object's own; default values may be set here.
  virtual void initialize() {}

  // The stored form from a snapshot taken under the lock; a subclass may change the state or the sets
  // before they are written.
  virtual platform::Dictionary RESTDictionaryWithObjectEncoder(
      const KMEncoder& encoder, std::vector<std::string>* operationSetUUIDs,
      const KMObjectState::Pointer& state, const std::vector<KMOperationSet::Pointer>& operationSetQueue,
      std::uint64_t deletingEventuallyCount) const;

  // The object's re-entrant lock, for subclasses whose fields it guards too.
  platform::RecursiveMutex& objectLock() const RETURN_CAPABILITY(lock_) { return lock_; }

  // Typed accessors over the object's fields, for subclasses' properties. A getter of a field without a
  // value (or null) gives the empty or zero value; a scalar getter over a value that is not a number raises
  // "Unsupported type encoding %s!". A setter of an empty value removes the key; a boolean is stored as a
  // boolean number.
  template <class T>
  T dynamicValue(const std::string& key) const;
  template <class T>
  void setDynamicValue(const std::string& key, const T& value);
  std::shared_ptr<KMRelation> dynamicRelation(const std::string& key);

 private:
  static Pointer makeObject(const KMObjectClassDescriptor& cls, std::shared_ptr<KMObjectState> state);
  void init(std::shared_ptr<KMObjectState> state);
  void setDefaultValues();
  void replaceState(KMObjectState::Pointer state) REQUIRES(lock_);
  void notifyObjectIdChanged(const std::optional<std::string>& from, const std::optional<std::string>& to)
      REQUIRES(lock_);
  void rebuildEstimatedDataLocked() REQUIRES(lock_);
  bool isDataAvailableForKeyLocked(const std::string& key) const REQUIRES(lock_);
  bool isDirtyLocked() const REQUIRES(lock_);
  void mergeFromServerLocked(const platform::Dictionary& result, const KMDecoder& decoder, bool completeData)
      REQUIRES(lock_);
  void removeOldKeysAfterFetchLocked(const platform::Dictionary& result) REQUIRES(lock_);
  void mergeStoredOperationSets(const platform::Array& stored, const KMDecoder& decoder) REQUIRES(lock_);
  std::string flatDescription() const;
  std::string recursiveDescription() const;
  static void raiseUnsupportedTypeEncoding(const char* encoding);

  mutable platform::RecursiveMutex lock_;
  KMObjectState::Pointer state_ GUARDED_BY(lock_);
  KMObjectEstimatedData estimatedData_ GUARDED_BY(lock_);
  std::unordered_set<std::string> availableKeys_ GUARDED_BY(lock_);
  std::uint64_t deletingEventuallyCount_ GUARDED_BY(lock_) = 0;
  std::optional<std::string> localId_ GUARDED_BY(lock_);
  std::unique_ptr<KMMulticastDelegate> saveDelegate_ GUARDED_BY(lock_);
  bool dirty_ GUARDED_BY(lock_) = false;
  std::vector<KMOperationSet::Pointer> operationSetQueue_ GUARDED_BY(lock_);
  KMTaskQueue taskQueue_;
  KMTaskQueue eventuallyTaskQueue_;
};

namespace km_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

// The platform's one-letter type encoding of a scalar type.
template <class T>
constexpr const char* typeEncoding() {
  if constexpr (std::is_same_v<T, bool>)
    return "B";
  else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char>)
    return "c";
  else if constexpr (std::is_same_v<T, unsigned char>)
    return "C";
  else if constexpr (std::is_same_v<T, short>)
    return "s";
  else if constexpr (std::is_same_v<T, unsigned short>)
    return "S";
  else if constexpr (std::is_same_v<T, int>)
    return "i";
  else if constexpr (std::is_same_v<T, unsigned int>)
    return "I";
  else if constexpr (std::is_same_v<T, long> || std::is_same_v<T, long long>)
    return "q";
  else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned long long>)
    return "Q";
  else if constexpr (std::is_same_v<T, float>)
    return "f";
  else
    return "d";
}

template <class T>
T scalarFromNumber(const platform::Number& number) {
  if constexpr (std::is_same_v<T, bool>)
    return number.boolValue();
  else if constexpr (std::is_floating_point_v<T>)
    return static_cast<T>(number.doubleValue());
  else if constexpr (std::is_unsigned_v<T>)
    return static_cast<T>(number.unsignedLongLongValue());
  else
    return static_cast<T>(number.longLongValue());
}

}  // namespace km_detail

template <class T>
T KMObject::dynamicValue(const std::string& key) const {
  const platform::Value value = objectForKey(key);
  if constexpr (std::is_arithmetic_v<T>) {
    if (value.isNil() || value.isNull()) return T{};
    const platform::Number* number = value.number();
    if (!number) raiseUnsupportedTypeEncoding(km_detail::typeEncoding<T>());
    return km_detail::scalarFromNumber<T>(*number);
  } else if constexpr (std::is_same_v<T, platform::Value>) {
    return value.isNull() ? platform::Value() : value;
  } else if constexpr (km_detail::IsSharedPtr<T>::value) {
    return value.template object<typename T::element_type>();
  } else {
    static_assert(km_detail::IsOptional<T>::value,
                  "dynamic values are scalars, values, objects or optionals");
    using Held = typename T::value_type;
    if (const Held* held = value.template get<Held>()) return *held;
    return std::nullopt;
  }
}

template <class T>
void KMObject::setDynamicValue(const std::string& key, const T& value) {
  if constexpr (std::is_arithmetic_v<T>) {
    setObject(platform::Value(value), key);
  } else if constexpr (std::is_same_v<T, platform::Value>) {
    if (value.isNil()) return removeObjectForKey(key);
    setObject(value, key);
  } else if constexpr (km_detail::IsSharedPtr<T>::value) {
    if (!value) return removeObjectForKey(key);
    setObject(platform::Value(value), key);
  } else {
    static_assert(km_detail::IsOptional<T>::value,
                  "dynamic values are scalars, values, objects or optionals");
    if (!value) return removeObjectForKey(key);
    setObject(platform::Value(*value), key);
  }
}
