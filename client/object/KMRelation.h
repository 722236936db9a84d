#pragma once

#include <memory>
#include <optional>
#include <string>

#include "client/object/KMRelationState.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

class KMDecoder;
class KMObject;

// A many-to-many link from one key of a parent object to objects of one class. Changes become relation
// operations on the parent, saved with it; the relation itself only remembers the members this client added.
class KMRelation : public platform::Object, public std::enable_shared_from_this<KMRelation> {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  explicit KMRelation(Passkey) {}

  static std::shared_ptr<KMRelation> relationForObject(const std::shared_ptr<KMObject>& parent,
                                                       const std::string& key);
  static std::shared_ptr<KMRelation> relationWithTargetClass(const std::optional<std::string>& targetClass);
  // From the {"__type": "Relation"} form, members read through the decoder.
  static std::shared_ptr<KMRelation> relationFromDictionary(const platform::Dictionary& dictionary,
                                                            const KMDecoder& decoder);

  // Queue a relation operation on the parent for the object, then record it.
  void addObject(const std::shared_ptr<KMObject>& object);
  void removeObject(const std::shared_ptr<KMObject>& object);

  std::optional<std::string> targetClass() const;
  void setTargetClass(const std::optional<std::string>& targetClass);
  // A snapshot of the state.
  KMRelationState state() const;

  // Binds the relation an object hands out to that object and key; raises when it was handed out by
  // another object or under another key.
  void ensureParentIs(const std::shared_ptr<KMObject>& parent, const std::string& key);

  bool _hasKnownObject(const std::shared_ptr<KMObject>& object) const;
  void _addKnownObject(const std::shared_ptr<KMObject>& object);
  void _removeKnownObject(const std::shared_ptr<KMObject>& object);

  // The "Relation" form; every known object must have been saved.
  platform::Dictionary encodeIntoDictionary() const;
  std::string description() const override;

 private:
  void changeParent(const std::shared_ptr<KMObject>& object, bool adding);

  mutable platform::Mutex mutex_;
  KMRelationState state_ GUARDED_BY(mutex_);
};
