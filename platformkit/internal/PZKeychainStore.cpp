/*
 * Stores and reads byte items in the keychain under one service per store, plus an optional access
 * group; strings and dictionaries are layered on top as raw bytes and as keyed archives. Every
 * read and write first builds the item's query through the virtual queryForKey, so a subclass can
 * change which attribute holds the key without touching the rest. Writes try an update before an
 * add, and a delete treats an absent item as already done.
 */
#include "platformkit/internal/PZKeychainStore.h"

#include "platform/foundation/Bundle.h"
#include "platformkit/internal/PZDynamicFrameworkLoader.h"
#include "platformkit/internal/PZKeyedArchive.h"

namespace platformkit {

using Loader = PZDynamicFrameworkLoader;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr std::int32_t kSuccess = 0;
constexpr std::int32_t kItemNotFound = -25300;
constexpr const char* kDictionaryClass = "NSDictionary";

// Keys come from the framework loader. When a loaded key is not a string, the entry is left out of
// the dictionary instead of being set under some other name.
void setIfKey(Dictionary& dictionary, const Value& key, Value value) {
  if (const auto* name = key.string()) dictionary.set(*name, std::move(value));
}

}  // namespace

// With no main bundle, or a bundle without an identifier, the service is the empty string.
std::string PZKeychainStore::mainBundleIdentifier() {
  const auto bundle = platform::Bundle::mainBundle();
  return bundle ? bundle->bundleIdentifier().value_or("") : "";
}

PZKeychainStore::PZKeychainStore(std::optional<std::string> service, std::optional<std::string> accessGroup)
    : service_(service ? std::move(*service) : mainBundleIdentifier()),
      accessGroup_(std::move(accessGroup)) {}

// The key goes in the account attribute. The access group is added only when the store has one.
Dictionary PZKeychainStore::queryForKey(const std::string& key) const {
  Dictionary query;
  setIfKey(query, Loader::loadkSecClass(), Loader::loadkSecClassGenericPassword());
  setIfKey(query, Loader::loadkSecAttrService(), service_);
  setIfKey(query, Loader::loadkSecAttrAccount(), key);
  if (accessGroup_) setIfKey(query, Loader::loadkSecAttrAccessGroup(), *accessGroup_);
  return query;
}

// This layout puts the key in the generic attribute and has no account or access group, so its
// items are not found by the base store's queries.
Dictionary PZKeychainStoreViaBundleID::queryForKey(const std::string& key) const {
  Dictionary query;
  setIfKey(query, Loader::loadkSecClass(), Loader::loadkSecClassGenericPassword());
  setIfKey(query, Loader::loadkSecAttrService(), service());
  setIfKey(query, Loader::loadkSecAttrGeneric(), key);
  return query;
}

bool PZKeychainStore::setData(const std::optional<platform::Data>& data, const std::string& key,
                              const Value& accessibility) {
  // An empty key fails at once, without any keychain call.
  if (key.empty()) return false;
  Dictionary query = queryForKey(key);
  std::int32_t status = 0;
  if (data) {
    Dictionary attributes;
    setIfKey(attributes, Loader::loadkSecValueData(), *data);
    // The update comes first so that an existing item keeps its other attributes. Only the
    // not-found status falls through to an add; any other failing status is returned as false.
    status = Loader::SecItemUpdate(query, attributes);
    if (status == kItemNotFound) {
      // Accessibility is set only when the item is added, so changing it for an existing item
      // needs a delete first.
      if (!accessibility.isNil()) setIfKey(query, Loader::loadkSecAttrAccessible(), accessibility);
      setIfKey(query, Loader::loadkSecValueData(), *data);
      status = Loader::SecItemAdd(query);
    }
  } else {
    status = Loader::SecItemDelete(query);
    if (status == kItemNotFound) status = kSuccess;
  }
  return status == kSuccess;
}

std::optional<platform::Data> PZKeychainStore::dataForKey(const std::string& key) const {
  if (key.empty()) return std::nullopt;
  Dictionary query = queryForKey(key);
  // The query asks for the item's bytes and at most one match. A non-success status and a result
  // that is not bytes both read as none.
  setIfKey(query, Loader::loadkSecReturnData(), true);
  setIfKey(query, Loader::loadkSecMatchLimit(), Loader::loadkSecMatchLimitOne());
  Value result;
  if (Loader::SecItemCopyMatching(query, &result) != kSuccess) return std::nullopt;
  if (const auto* data = result.data()) return *data;
  return std::nullopt;
}

bool PZKeychainStore::setString(const std::optional<std::string>& text, const std::string& key,
                                const Value& accessibility) {
  if (!text) return setData(std::nullopt, key, accessibility);
  // The string's bytes are stored as they are, with no encoding step, and stringForKey turns them
  // back the same way, so "abc" round-trips as those three bytes.
  return setData(platform::Data(text->begin(), text->end()), key, accessibility);
}

std::optional<std::string> PZKeychainStore::stringForKey(const std::string& key) const {
  const auto data = dataForKey(key);
  if (!data) return std::nullopt;
  return std::string(data->begin(), data->end());
}

bool PZKeychainStore::setDictionary(const std::optional<Dictionary>& dictionary, const std::string& key,
                                    const Value& accessibility) {
  if (!dictionary) return setData(std::nullopt, key, accessibility);
  // The dictionary is stored as a keyed archive of class "NSDictionary", and dictionaryForKey
  // gives none for bytes archived under any other class.
  return setData(PZKeyedArchive::archive(kDictionaryClass, *dictionary), key, accessibility);
}

std::optional<Dictionary> PZKeychainStore::dictionaryForKey(const std::string& key) const {
  const auto data = dataForKey(key);
  if (!data) return std::nullopt;
  return PZKeyedArchive::unarchive(*data, kDictionaryClass);
}

}  // namespace platformkit
