#pragma once

#include <cstdint>

#include "platform/foundation/Value.h"

namespace platform {

// The device's keychain of generic-password items, kept in files below the sandbox root: one folder per
// service (mode 0700), one file per item (mode 0600), each written whole or not at all. Queries and
// attributes are dictionaries under the keys below; the calls answer a status as the platform's did.
class Keychain {
 public:
  using Status = std::int32_t;
  static constexpr Status kSuccess = 0;
  static constexpr Status kParam = -50;
  static constexpr Status kIO = -36;
  static constexpr Status kDuplicateItem = -25299;
  static constexpr Status kItemNotFound = -25300;

  // Attribute and query keys.
  static constexpr const char* kClass = "class";
  static constexpr const char* kAttrService = "service";
  static constexpr const char* kAttrAccount = "account";
  static constexpr const char* kAttrGeneric = "generic";
  static constexpr const char* kAttrAccessGroup = "accessGroup";
  static constexpr const char* kAttrAccessible = "accessible";
  static constexpr const char* kValueData = "valueData";
  static constexpr const char* kMatchLimit = "matchLimit";
  static constexpr const char* kReturnData = "returnData";
  static constexpr const char* kReturnAttributes = "returnAttributes";
  // Values.
  static constexpr const char* kClassGenericPassword = "genericPassword";
  static constexpr const char* kMatchLimitOne = "matchLimitOne";
  static constexpr const char* kMatchLimitAll = "matchLimitAll";
  static constexpr const char* kAttrAccessibleAfterFirstUnlockThisDeviceOnly =
      "afterFirstUnlockThisDeviceOnly";

  // Adds the item the attributes describe (class, service, account, generic, access group, accessible,
  // data). The same service, account, generic and access group twice is kDuplicateItem.
  [[nodiscard]] static Status add(const Dictionary& attributes);
  // The items matching every identifying attribute the query names (a query without a service matches
  // every service). With kReturnData alone and one match: the data; with kReturnAttributes: a dictionary of
  // attributes (and the data under kValueData when asked), or an array of them under kMatchLimitAll.
  [[nodiscard]] static Status copyMatching(const Dictionary& query, Value* result);
  // Replaces the given attributes (usually kValueData) of every matching item.
  [[nodiscard]] static Status update(const Dictionary& query, const Dictionary& attributesToUpdate);
  // Deletes every matching item.
  [[nodiscard]] static Status remove(const Dictionary& query);
};

}  // namespace platform
