/*
 * Stores archived values as generic-password keychain items, one per key under the store's
 * service, through a concurrent dispatch queue. Reads use plain sync and may overlap. Writes and
 * removals take a barrier and run alone, so a check for an existing item and the add or update
 * that follows are never interleaved with another write. The queue is tagged with a pointer to its
 * store, so that _removeObjectForKey refuses to run anywhere else.
 */
#include "client/runtime/KMKeychainStore.h"

#include "client/runtime/KMConstants.h"
#include "client/runtime/KMLogger.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/security/Keychain.h"

namespace {

using platform::Dictionary;
using platform::Keychain;
using platform::Value;

// Marks the store's queue, so that work meant to run on it can tell.
const char kQueueKey = 0;

Dictionary queryTemplateForService(const std::string& service) {
  Dictionary query;
  // Without a service the store's queries match the items of every service.
  if (!service.empty()) query.set(Keychain::kAttrService, service);
  query.set(Keychain::kClass, Keychain::kClassGenericPassword);
  // The item stays readable after the device's first unlock and is tied to this device.
  query.set(Keychain::kAttrAccessible, Keychain::kAttrAccessibleAfterFirstUnlockThisDeviceOnly);
  return query;
}

template <class... Args>
void log(KMLoggingLevel level, std::string_view format, Args&&... args) {
  KMLogger::sharedLogger()->logMessageWithLevel(level, KMLoggingTagCommon, format,
                                                std::forward<Args>(args)...);
}

}  // namespace

std::shared_ptr<KMKeychainStore> KMKeychainStore::create(std::string service) {
  return std::make_shared<KMKeychainStore>(Passkey{}, std::move(service));
}

KMKeychainStore::KMKeychainStore(Passkey, std::string service)
    : service_(std::move(service)),
      queryTemplate_(queryTemplateForService(service_)),
      synchronizationQueue_(
          platform::DispatchQueue::create(std::string(KMReverseDomainPrefix) + ".keychain." + service_,
                                          platform::DispatchQueue::Kind::Concurrent)) {
  // The marker holds this store's address, so another store's queue, tagged under the same key,
  // does not pass the check in _removeObjectForKey.
  synchronizationQueue_->setSpecific(&kQueueKey, std::make_shared<const KMKeychainStore*>(this));
}

Dictionary KMKeychainStore::query(const std::string& key) const {
  Dictionary query = queryTemplate_;
  query.set(Keychain::kAttrAccount, key);
  return query;
}

std::optional<platform::Data> KMKeychainStore::_dataForKey(const std::string& key) const {
  auto lookup = query(key);
  lookup.set(Keychain::kMatchLimit, Keychain::kMatchLimitOne);
  lookup.set(Keychain::kReturnData, true);
  Value result;
  const auto status = Keychain::copyMatching(lookup, &result);
  // A missing item is the normal empty case and is not logged; both it and any other failure give
  // nothing.
  if (status != Keychain::kSuccess && status != Keychain::kItemNotFound)
    log(KMLoggingLevelError, "KMKeychainStore failed to get object for key '%@', with error: %ld", key,
        status);
  if (status != Keychain::kSuccess || !result.data()) return std::nullopt;
  return *result.data();
}

Value KMKeychainStore::objectForKey(const std::string& key) const {
  std::optional<platform::Data> data;
  // Only the keychain read holds the queue; unarchiving happens afterwards, and bytes that are not
  // an archive give nil with a debug line.
  synchronizationQueue_->sync([&] { data = _dataForKey(key); });
  if (!data) return {};
  try {
    return platform::KeyedArchiver::unarchiveObjectWithData(*data);
  } catch (const platform::Exception& exception) {
    log(KMLoggingLevelDebug, "Failed to unarchive data from keychain: %@", exception.description());
    return {};
  }
}

bool KMKeychainStore::setObject(const Value& object, const std::string& key) {
  if (object.isNil()) return removeObjectForKey(key);
  auto data = platform::KeyedArchiver::archivedDataWithRootObject(object);
  if (!data) return false;
  const Dictionary update{{Keychain::kValueData, std::move(*data)}};
  auto itemQuery = query(key);
  Keychain::Status status = Keychain::kSuccess;
  // Under the barrier, no other write can add the key between the existence check and the add.
  synchronizationQueue_->barrierSync([&] {
    if (_dataForKey(key)) {
      status = Keychain::update(itemQuery, update);
      return;
    }
    // An add takes the attributes and the data in one dictionary, so the data is merged into the
    // item query.
    for (const auto& [name, value] : update) itemQuery.set(name, value);
    status = Keychain::add(itemQuery);
  });
  if (status != Keychain::kSuccess)
    log(KMLoggingLevelError, "KMKeychainStore failed to set object for key '%@', with error: %ld", key,
        status);
  return status == Keychain::kSuccess;
}

bool KMKeychainStore::removeObjectForKey(const std::string& key) {
  bool removed = false;
  synchronizationQueue_->barrierSync([&] { removed = _removeObjectForKey(key); });
  return removed;
}

bool KMKeychainStore::_removeObjectForKey(const std::string& key) {
  const auto marker = platform::DispatchQueue::getCurrentSpecific(&kQueueKey);
  // Raises unless the current queue carries this store's marker, which holds inside any block run
  // on synchronizationQueue_.
  if (!marker || *std::static_pointer_cast<const KMKeychainStore*>(marker) != this)
    platform::Exception::raise(
        platform::Exception::kInternalInconsistency,
        platform::format("%s must be executed on %s", "-[KMKeychainStore _removeObjectForKey:]",
                         synchronizationQueue_->label()));
  // Any status other than success, a missing item included, returns false.
  return Keychain::remove(query(key)) == Keychain::kSuccess;
}

bool KMKeychainStore::removeAllObjects() {
  auto everything = queryTemplate_;
  // Attributes of every item in the service come back as an array of dictionaries, and each item
  // is then deleted by its account.
  everything.set(Keychain::kReturnAttributes, true);
  everything.set(Keychain::kMatchLimit, Keychain::kMatchLimitAll);
  bool removed = true;
  synchronizationQueue_->barrierSync([&] {
    Value items;
    const auto status = Keychain::copyMatching(everything, &items);
    // No items means nothing to remove, which counts as success.
    if (status == Keychain::kItemNotFound) return;
    // Items that could not be read are still there: that is no success.
    if (status != Keychain::kSuccess || !items.array()) {
      log(KMLoggingLevelError, "KMKeychainStore failed to remove all objects, with error: %ld", status);
      removed = false;
      return;
    }
    for (const auto& item : *items.array()) {
      const auto* attributes = item.dictionary();
      const auto* account = attributes ? attributes->find(Keychain::kAttrAccount) : nullptr;
      // Stops at the first item that has no account or cannot be deleted, leaving the rest in
      // place.
      if (!account || !account->string() || !_removeObjectForKey(*account->string())) {
        removed = false;
        return;
      }
    }
  });
  return removed;
}
