#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit {

// A small key-value store of generic-password items in the keychain, reached through the framework
// loader's Security entries. Failures show only as false or none.
class PZKeychainStore {
 public:
  // An absent service is the main bundle's identifier.
  PZKeychainStore(std::optional<std::string> service, std::optional<std::string> accessGroup);
  virtual ~PZKeychainStore() = default;

  const std::string& service() const { return service_; }
  const std::optional<std::string>& accessGroup() const { return accessGroup_; }

  // No data deletes the item (a missing item counts as deleted).
  [[nodiscard]] bool setData(const std::optional<platform::Data>& data, const std::string& key,
                             const platform::Value& accessibility);
  std::optional<platform::Data> dataForKey(const std::string& key) const;
  [[nodiscard]] bool setString(const std::optional<std::string>& text, const std::string& key,
                               const platform::Value& accessibility);
  std::optional<std::string> stringForKey(const std::string& key) const;
  [[nodiscard]] bool setDictionary(const std::optional<platform::Dictionary>& dictionary,
                                   const std::string& key, const platform::Value& accessibility);
  std::optional<platform::Dictionary> dictionaryForKey(const std::string& key) const;

  virtual platform::Dictionary queryForKey(const std::string& key) const;

 protected:
  static std::string mainBundleIdentifier();

 private:
  std::string service_;
  std::optional<std::string> accessGroup_;
};

// The older item layout: the bundle identifier as service and the key in the generic attribute.
class PZKeychainStoreViaBundleID final : public PZKeychainStore {
 public:
  PZKeychainStoreViaBundleID() : PZKeychainStore(mainBundleIdentifier(), std::nullopt) {}
  platform::Dictionary queryForKey(const std::string& key) const override;
};

}  // namespace platformkit
