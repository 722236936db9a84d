#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/frameworks/AccountStore.h"
#include "platform/security/Keychain.h"

namespace platform {

// The system frameworks present on this device, by file path, each a table of named symbols (constants
// as Values, functions as plain function pointers, classes as factories). Security is present; Accounts,
// AdSupport, CoreTelephony, SafariServices and StoreKit are not unless a stand-in or a test registers one.
class FrameworkRegistry {
 public:
  using Symbols = std::map<std::string, std::any, std::less<>>;

  // Types of the symbols the registry's own frameworks hold.
  using SecItemAddFunction = Keychain::Status (*)(const Dictionary& attributes);
  using SecItemCopyMatchingFunction = Keychain::Status (*)(const Dictionary& query, Value* result);
  using SecItemUpdateFunction = Keychain::Status (*)(const Dictionary& query, const Dictionary& attributes);
  using SecItemDeleteFunction = Keychain::Status (*)(const Dictionary& query);
  using SecRandomCopyBytesFunction = int (*)(const void* generator, std::size_t count, std::uint8_t* bytes);
  using AccountStoreClass = std::function<std::shared_ptr<AccountStore>()>;

  // "/System/Library/Frameworks/NAME.framework/NAME".
  static std::string pathForFramework(const std::string& name);

  // The framework at the path, or nullptr when it is not present.
  static std::shared_ptr<const Symbols> open(const std::string& path);
  // Adds (or replaces) a framework; an empty table removes it.
  static void registerFramework(const std::string& path, Symbols symbols);
  static void unregisterFramework(const std::string& path) { registerFramework(path, {}); }
};

}  // namespace platform
