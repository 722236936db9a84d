#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/frameworks/FrameworkRegistry.h"

namespace platformkit {

// The kit's only road to the system frameworks: each framework is opened by path once, each symbol looked
// up once; a framework that is not present yields absent constants and classes and failing functions.
class PZDynamicFrameworkLoader {
 public:
  PZDynamicFrameworkLoader() = delete;

  // Security constants (nil when Security is absent).
  static platform::Value loadkSecRandomDefault();
  static platform::Value loadkSecAttrAccessible();
  static platform::Value loadkSecAttrAccessibleAfterFirstUnlockThisDeviceOnly();
  static platform::Value loadkSecAttrAccount();
  static platform::Value loadkSecAttrService();
  static platform::Value loadkSecAttrGeneric();
  static platform::Value loadkSecValueData();
  static platform::Value loadkSecClassGenericPassword();
  static platform::Value loadkSecAttrAccessGroup();
  static platform::Value loadkSecMatchLimitOne();
  static platform::Value loadkSecMatchLimit();
  static platform::Value loadkSecReturnData();
  static platform::Value loadkSecClass();

  // Security functions: a missing symbol answers a failing status.
  static std::int32_t SecRandomCopyBytes(std::size_t count, std::uint8_t* bytes);
  static std::int32_t SecItemAdd(const platform::Dictionary& attributes);
  static std::int32_t SecItemCopyMatching(const platform::Dictionary& query, platform::Value* result);
  static std::int32_t SecItemUpdate(const platform::Dictionary& query,
                                    const platform::Dictionary& attributes);
  static std::int32_t SecItemDelete(const platform::Dictionary& query);

  // Accounts: the three key constants and the account-store class (empty when absent).
  static platform::Value ACPlazaAppIdKey();
  static platform::Value ACPlazaAudienceKey();
  static platform::Value ACPlazaPermissionsKey();
  static platform::FrameworkRegistry::AccountStoreClass ACAccountStore();

  // Whether a framework opened; the first use of each writes one "informational" log line.
  static bool isFrameworkLoaded(const std::string& name);
  // Forgets handles and symbols, as a new process would (tests register doubles, then reload).
  static void reset();
};

}  // namespace platformkit
