/*
 * Keeps the operations as a vector of key and operation pairs in order, plus a hash index from
 * each key to its position in the vector. Every writer keeps the two in step and stamps updatedAt_
 * with the current time. The uuid is filled in lazily, once, through a once_flag.
 * RESTDictionaryUsingObjectEncoder and operationSetFromRESTDictionary turn a set into its stored
 * dictionary and back, with reserved "__" keys carrying its identity, time and save-eventually
 * flag.
 */
#include "client/object/KMOperationSet.h"

#include "client/object/KMACL.h"
#include "client/object/KMDecoder.h"
#include "client/object/KMEncoder.h"
#include "client/object/KMSetOperation.h"
#include "platform/foundation/UUID.h"

KMOperationSet::KMOperationSet(Passkey, std::string uuid)
    : uuid_(std::move(uuid)), updatedAt_(platform::Date::now()) {}

KMOperationSet::Pointer KMOperationSet::operationSet() {
  // The empty uuid means a new one is generated the first time uuid() is called.
  return operationSetWithUUID({});
}

const std::string& KMOperationSet::uuid() const {
  // call_once makes the fill happen once even when several threads ask at once. A set made with a
  // non-empty uuid keeps it.
  std::call_once(uuidOnce_, [this] {
    if (uuid_.empty()) uuid_ = platform::UUID().UUIDString();
  });
  return uuid_;
}

KMOperationSet::Pointer KMOperationSet::operationSetWithUUID(std::string uuid) {
  return std::make_shared<KMOperationSet>(Passkey{}, std::move(uuid));
}

KMFieldOperation::Pointer KMOperationSet::objectForKey(const std::string& key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : entries_[found->second].second;
}

std::vector<std::string> KMOperationSet::allKeys() const {
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

void KMOperationSet::touch() {
  updatedAt_ = platform::Date::now();
}

void KMOperationSet::setObject(KMFieldOperation::Pointer operation, const std::string& key) {
  if (const auto found = index_.find(key); found != index_.end()) {
    // Replacing keeps the key at its original position, so the order stays the order of first
    // change.
    entries_[found->second].second = std::move(operation);
  } else {
    // The new key's position is the current size, taken before emplace_back grows the vector.
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, std::move(operation));
  }
  touch();
}

void KMOperationSet::removeObjectForKey(const std::string& key) {
  if (const auto found = index_.find(key); found != index_.end()) {
    // Erasing shifts the later entries down, so the whole index is rebuilt: removing b from [a, b,
    // c] moves c from 1 to 0. An absent key still touches the set.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(found->second));
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  }
  touch();
}

void KMOperationSet::removeAllObjects() {
  entries_.clear();
  index_.clear();
  touch();
}

void KMOperationSet::mergeOperationSet(const KMOperationSet& older) {
  // Merged into a fresh table first, so that an operation refusing the merge leaves this set as it was.
  std::vector<Entry> merged = older.entries_;
  // The result lists the older set's keys first, in its order, then the keys only this set has.
  // For example, older [a, b] and this [b, c] gives [a, b merged, c].
  for (auto& [key, operation] : merged) {
    if (const auto mine = objectForKey(key)) operation = mine->mergeWithPrevious(operation);
  }
  for (const auto& [key, operation] : entries_) {
    if (!older.objectForKey(key)) merged.emplace_back(key, operation);
  }
  entries_ = std::move(merged);
  index_.clear();
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, i);
  touch();
}

KMOperationSet::Pointer KMOperationSet::copy() const {
  // Calling uuid() forces an identity if there was none, so the copy and the original share it.
  // The copy's time is then overwritten with this set's time.
  auto copy = operationSetWithUUID(uuid());
  copy->saveEventually_ = saveEventually_;
  copy->updatedAt_ = updatedAt_;
  copy->entries_ = entries_;
  copy->index_ = index_;
  return copy;
}

platform::Dictionary KMOperationSet::RESTDictionaryUsingObjectEncoder(
    const KMEncoder& encoder, std::vector<std::string>* operationSetUUIDs) const {
  platform::Dictionary dictionary;
  for (const auto& [key, operation] : entries_)
    dictionary.set(key, operation->encodeWithObjectEncoder(encoder));
  // uuid() generates an identity if none exists yet, so the stored form always carries one.
  dictionary.set("__uuid", uuid());
  if (updatedAt_) dictionary.set("__updatedAt", encoder.encodeObject(*updatedAt_));
  if (saveEventually_) dictionary.set("__isSaveEventually", true);
  if (operationSetUUIDs) *operationSetUUIDs = {uuid()};
  return dictionary;
}

KMOperationSet::Pointer KMOperationSet::operationSetFromRESTDictionary(const platform::Dictionary& stored,
                                                                       const KMDecoder& decoder) {
  // Copied so the reserved keys can be removed before the remaining keys are read as fields.
  platform::Dictionary dictionary = stored;
  const platform::Value uuid = dictionary["__uuid"];
  dictionary.remove("__uuid");
  // A missing or non-string "__uuid" gives a set whose uuid is generated on first use.
  auto set = uuid.string() ? operationSetWithUUID(*uuid.string()) : operationSet();
  if (const platform::Value* flag = dictionary.find("__isSaveEventually")) {
    set->saveEventually_ = flag->boolValue();
    dictionary.remove("__isSaveEventually");
  }
  const platform::Value updatedAt = dictionary["__updatedAt"];
  dictionary.remove("__updatedAt");
  for (const auto& [key, value] : dictionary) {
    const platform::Value decoded = decoder.decodeObject(value);
    if (auto operation = KMFieldOperationFromValue(decoded)) {
      set->setObject(std::move(operation), key);
    } else if (key == "ACL" && value.dictionary()) {
      set->setObject(KMSetOperation::setWithValue(KMACL::ACLWithDictionary(*value.dictionary())), key);
    } else {
      set->setObject(KMSetOperation::setWithValue(decoded), key);
    }
  }
  // Set last because each setObject above stamps the time with now. A missing or non-date value
  // leaves the time empty rather than now.
  const platform::Value decodedUpdatedAt = decoder.decodeObject(updatedAt);
  set->updatedAt_ = decodedUpdatedAt.date() ? std::optional(*decodedUpdatedAt.date()) : std::nullopt;
  return set;
}
