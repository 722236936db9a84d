#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class KMEncoder;
class KMOperationSet;

// What the backend last told the client about one cloud object: class name, object id, times, server data
// and the complete and deleted flags. An object holds one state at a time and never changes it in place:
// every change is made on a copy (copyByMutatingWithBlock) that the object swaps in under its lock.
class KMObjectState {
 public:
  using Pointer = std::shared_ptr<const KMObjectState>;

  KMObjectState() = default;
  KMObjectState(std::string kumoClassName, std::optional<std::string> objectId, bool complete);
  KMObjectState(const KMObjectState&) = default;
  KMObjectState& operator=(const KMObjectState&) = default;
  virtual ~KMObjectState() = default;

  static std::shared_ptr<KMObjectState> stateWithKumoClassName(
      std::string kumoClassName, std::optional<std::string> objectId = std::nullopt, bool complete = false);

  // A copy of the same kind of state (a subclass copies its own fields too).
  virtual std::shared_ptr<KMObjectState> copy() const;
  std::shared_ptr<KMObjectState> copyByMutatingWithBlock(
      const std::function<void(KMObjectState&)>& block) const;

  const std::string& kumoClassName() const { return kumoClassName_; }
  void setKumoClassName(std::string name) { kumoClassName_ = std::move(name); }
  const std::optional<std::string>& objectId() const { return objectId_; }
  void setObjectId(std::optional<std::string> objectId) { objectId_ = std::move(objectId); }
  const std::optional<platform::Date>& createdAt() const { return createdAt_; }
  void setCreatedAt(std::optional<platform::Date> date) { createdAt_ = date; }
  const std::optional<platform::Date>& updatedAt() const { return updatedAt_; }
  void setUpdatedAt(std::optional<platform::Date> date) { updatedAt_ = date; }
  const platform::Dictionary& serverData() const { return serverData_; }
  bool isComplete() const { return complete_; }
  void setIsComplete(bool complete) { complete_ = complete; }
  bool isDeleted() const { return deleted_; }
  void setIsDeleted(bool deleted) { deleted_ = deleted; }

  void setServerData(platform::Dictionary serverData) { serverData_ = std::move(serverData); }
  void setServerDataObject(const platform::Value& object, const std::string& key) {
    serverData_.set(key, object);
  }
  void removeServerDataObjectForKey(std::string_view key) { serverData_.remove(key); }
  void removeServerDataObjectsForKeys(const std::vector<std::string>& keys);
  // A text that is not a date leaves the time as it was.
  void setCreatedAtFromString(std::string_view string);
  void setUpdatedAtFromString(std::string_view string);

  // Takes the other's id and times where it has them and its server fields over these; complete when
  // either is.
  void applyState(const KMObjectState& other);
  void applyOperationSet(const KMOperationSet& operationSet);

  // "objectId", "createdAt", "updatedAt" where present, then every server field encoded.
  virtual platform::Dictionary dictionaryRepresentationWithObjectEncoder(const KMEncoder& encoder) const;

 private:
  std::string kumoClassName_;
  std::optional<std::string> objectId_;
  std::optional<platform::Date> createdAt_;
  std::optional<platform::Date> updatedAt_;
  platform::Dictionary serverData_;
  bool complete_ = false;
  bool deleted_ = false;
};
