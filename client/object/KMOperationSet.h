#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/object/KMFieldOperation.h"
#include "platform/foundation/Value.h"

class KMEncoder;
class KMDecoder;

// The field operations one save sends, at most one per key, in the order the keys were first changed. It
// takes no lock: its object reads and changes it under the object's own lock.
class KMOperationSet {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  using Pointer = std::shared_ptr<KMOperationSet>;
  using Entry = std::pair<std::string, KMFieldOperation::Pointer>;

  KMOperationSet(Passkey, std::string uuid);
  // A fresh identity, no operations, updated now.
  static Pointer operationSet();
  static Pointer operationSetWithUUID(std::string uuid);

  bool isSaveEventually() const { return saveEventually_; }
  void setIsSaveEventually(bool saveEventually) { saveEventually_ = saveEventually; }
  // Made on first use: most sets of objects read from the backend never need one.
  const std::string& uuid() const;
  const std::optional<platform::Date>& updatedAt() const { return updatedAt_; }
  void setUpdatedAt(std::optional<platform::Date> updatedAt) { updatedAt_ = updatedAt; }

  KMFieldOperation::Pointer objectForKey(const std::string& key) const;
  std::size_t count() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> allKeys() const;

  // Each writer marks the set updated now.
  void setObject(KMFieldOperation::Pointer operation, const std::string& key);
  void removeObjectForKey(const std::string& key);
  void removeAllObjects();

  // Takes over the changes of an older set, this set's operations merged onto the older ones.
  void mergeOperationSet(const KMOperationSet& older);

  // Same identity, flag and time; its own table sharing the operations.
  Pointer copy() const;

  // The stored form: operations by key, "__uuid", "__updatedAt" and, when set, "__isSaveEventually".
  platform::Dictionary RESTDictionaryUsingObjectEncoder(
      const KMEncoder& encoder, std::vector<std::string>* operationSetUUIDs = nullptr) const;
  static Pointer operationSetFromRESTDictionary(const platform::Dictionary& dictionary,
                                                const KMDecoder& decoder);

 private:
  void touch();

  bool saveEventually_ = false;
  mutable std::once_flag uuidOnce_;
  mutable std::string uuid_;
  std::optional<platform::Date> updatedAt_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};
