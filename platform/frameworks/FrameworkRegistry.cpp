/*
 * Keeps a process-wide table from framework paths to immutable symbol maps, so code can open a
 * framework by path and look up names in it. The Security entry is built on first use with
 * keychain constants, the Keychain item functions and a random-byte source backed by OpenSSL's
 * RAND_bytes; other paths appear only through registerFramework. Maps are handed out as shared
 * pointers to const, so a caller that opened one keeps a stable map even after the path is
 * replaced or removed.
 */
#include "platform/frameworks/FrameworkRegistry.h"

#include <openssl/rand.h>

#include <climits>

#include "platform/foundation/Mutex.h"

namespace platform {
namespace {

int secRandomCopyBytes(const void*, std::size_t count, std::uint8_t* bytes) {
  // RAND_bytes takes an int count, so larger requests are rejected before the narrowing cast; the
  // first argument is ignored.
  if (count > static_cast<std::size_t>(INT_MAX)) return -50;
  return RAND_bytes(bytes, static_cast<int>(count)) == 1 ? 0 : -1;
}

FrameworkRegistry::Symbols securitySymbols() {
  FrameworkRegistry::Symbols symbols;
  // Each constant is exposed as a string Value under its symbol name.
  const auto constant = [&](const char* name, const char* value) { symbols[name] = Value(value); };
  constant("kSecRandomDefault", "randomDefault");
  constant("kSecAttrAccessible", Keychain::kAttrAccessible);
  constant("kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly",
           Keychain::kAttrAccessibleAfterFirstUnlockThisDeviceOnly);
  constant("kSecAttrAccount", Keychain::kAttrAccount);
  constant("kSecAttrService", Keychain::kAttrService);
  constant("kSecAttrGeneric", Keychain::kAttrGeneric);
  constant("kSecValueData", Keychain::kValueData);
  constant("kSecClassGenericPassword", Keychain::kClassGenericPassword);
  constant("kSecAttrAccessGroup", Keychain::kAttrAccessGroup);
  constant("kSecMatchLimitOne", Keychain::kMatchLimitOne);
  constant("kSecMatchLimit", Keychain::kMatchLimit);
  constant("kSecReturnData", Keychain::kReturnData);
  constant("kSecClass", Keychain::kClass);
  symbols["SecItemAdd"] = FrameworkRegistry::SecItemAddFunction(&Keychain::add);
  symbols["SecItemCopyMatching"] = FrameworkRegistry::SecItemCopyMatchingFunction(&Keychain::copyMatching);
  symbols["SecItemUpdate"] = FrameworkRegistry::SecItemUpdateFunction(&Keychain::update);
  symbols["SecItemDelete"] = FrameworkRegistry::SecItemDeleteFunction(&Keychain::remove);
  symbols["SecRandomCopyBytes"] = FrameworkRegistry::SecRandomCopyBytesFunction(&secRandomCopyBytes);
  return symbols;
}

struct Registry {
  Mutex mutex;
  std::map<std::string, std::shared_ptr<const FrameworkRegistry::Symbols>> frameworks GUARDED_BY(mutex);
};

Registry& registry() {
  static auto* instance = [] {
    auto* made = new Registry;  // lives for the process: loaders on any thread may still ask at exit
    // The lambda runs once under the static's thread-safe initialization; the lock is taken to
    // satisfy the GUARDED_BY annotation on frameworks.
    MutexLock lock(made->mutex);
    made->frameworks[FrameworkRegistry::pathForFramework("Security")] =
        std::make_shared<const FrameworkRegistry::Symbols>(securitySymbols());
    return made;
  }();
  return *instance;
}

}  // namespace

std::string FrameworkRegistry::pathForFramework(const std::string& name) {
  // "Security" gives "/System/Library/Frameworks/Security.framework/Security", the key under which
  // the built-in symbols are stored.
  return "/System/Library/Frameworks/" + name + ".framework/" + name;
}

std::shared_ptr<const FrameworkRegistry::Symbols> FrameworkRegistry::open(const std::string& path) {
  auto& shared = registry();
  MutexLock lock(shared.mutex);
  const auto found = shared.frameworks.find(path);
  // An unknown path gives nullptr.
  return found == shared.frameworks.end() ? nullptr : found->second;
}

void FrameworkRegistry::registerFramework(const std::string& path, Symbols symbols) {
  auto& shared = registry();
  MutexLock lock(shared.mutex);
  // An empty symbol map unregisters the path; otherwise the new map replaces any earlier one.
  if (symbols.empty())
    shared.frameworks.erase(path);
  else
    shared.frameworks[path] = std::make_shared<const Symbols>(std::move(symbols));
}

}  // namespace platform
