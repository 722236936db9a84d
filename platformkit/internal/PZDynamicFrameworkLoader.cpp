/*
 * Resolves system framework constants, functions and classes by name through the platform
 * framework registry. Each framework's symbol table, or its absence, is cached in one process-wide
 * map guarded by a mutex. Every accessor goes through symbol, which opens the framework on first
 * use and looks up a typed entry. A missing framework or name, or a type mismatch, gives an empty
 * Value, a default class or the status -4 rather than a failure. reset empties the cache, so the
 * next lookup opens frameworks again.
 */
#include "platformkit/internal/PZDynamicFrameworkLoader.h"

#include <map>

#include "platform/foundation/Mutex.h"
#include "platformkit/PZLogger.h"

namespace platformkit {

using platform::FrameworkRegistry;
using platform::Value;

namespace {

constexpr std::int32_t kMissingFunction = -4;  // the platform's "not implemented" status

struct Loaded {
  platform::Mutex mutex;
  // A framework tried once stays as it was found: its table, or nullptr.
  std::map<std::string, std::shared_ptr<const FrameworkRegistry::Symbols>> frameworks GUARDED_BY(mutex);
};

Loaded& loaded() {
  static auto* instance = new Loaded;  // looked up from any thread until the process ends
  return *instance;
}

std::shared_ptr<const FrameworkRegistry::Symbols> openFramework(const std::string& name) {
  auto& state = loaded();
  std::shared_ptr<const FrameworkRegistry::Symbols> symbols;
  std::string path;
  {
    platform::MutexLock lock(state.mutex);
    // A cached entry is returned even when it is nullptr, so an absent framework is looked for
    // only once until reset, and no second log line is written.
    if (const auto found = state.frameworks.find(name); found != state.frameworks.end()) return found->second;
    // Opening happens under the lock, so two threads asking for the same framework never open it
    // twice; the second waits and finds the entry.
    path = FrameworkRegistry::pathForFramework(name);
    symbols = FrameworkRegistry::open(path);
    state.frameworks[name] = symbols;
  }
  // The log line is written after the lock is released, so logging never runs with the loader
  // mutex held.
  PZLogger::singleShotLogEntry("informational", (symbols ? "Dynamically loaded library at "
                                                         : "Failed to load "
                                                           "library at ") +
                                                    path);
  return symbols;
}

template <class T>
const T* symbol(const char* framework, const char* name) {
  const auto symbols = openFramework(framework);
  if (!symbols) return nullptr;
  const auto found = symbols->find(name);
  // any_cast on a pointer yields nullptr when the stored type differs from T, so a symbol
  // registered with another type reads as missing instead of throwing.
  return found == symbols->end() ? nullptr : std::any_cast<T>(&found->second);
}

Value constant(const char* framework, const char* name) {
  const auto* value = symbol<Value>(framework, name);
  return value ? *value : Value();
}

}  // namespace

Value PZDynamicFrameworkLoader::loadkSecRandomDefault() {
  return constant("Security", "kSecRandomDefault");
}
Value PZDynamicFrameworkLoader::loadkSecAttrAccessible() {
  return constant("Security", "kSecAttrAccessible");
}
Value PZDynamicFrameworkLoader::loadkSecAttrAccessibleAfterFirstUnlockThisDeviceOnly() {
  return constant("Security", "kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly");
}
Value PZDynamicFrameworkLoader::loadkSecAttrAccount() {
  return constant("Security", "kSecAttrAccount");
}
Value PZDynamicFrameworkLoader::loadkSecAttrService() {
  return constant("Security", "kSecAttrService");
}
Value PZDynamicFrameworkLoader::loadkSecAttrGeneric() {
  return constant("Security", "kSecAttrGeneric");
}
Value PZDynamicFrameworkLoader::loadkSecValueData() {
  return constant("Security", "kSecValueData");
}
Value PZDynamicFrameworkLoader::loadkSecClassGenericPassword() {
  return constant("Security", "kSecClassGenericPassword");
}
Value PZDynamicFrameworkLoader::loadkSecAttrAccessGroup() {
  return constant("Security", "kSecAttrAccessGroup");
}
Value PZDynamicFrameworkLoader::loadkSecMatchLimitOne() {
  return constant("Security", "kSecMatchLimitOne");
}
Value PZDynamicFrameworkLoader::loadkSecMatchLimit() {
  return constant("Security", "kSecMatchLimit");
}
Value PZDynamicFrameworkLoader::loadkSecReturnData() {
  return constant("Security", "kSecReturnData");
}
Value PZDynamicFrameworkLoader::loadkSecClass() {
  return constant("Security", "kSecClass");
}

std::int32_t PZDynamicFrameworkLoader::SecRandomCopyBytes(std::size_t count, std::uint8_t* bytes) {
  const auto* function =
      symbol<FrameworkRegistry::SecRandomCopyBytesFunction>("Security", "SecRandomCopyBytes");
  // PZCrypto::randomBytes treats only 0 as success, so a missing function, reported as -4, makes
  // it answer none.
  return function ? (*function)(nullptr, count, bytes) : kMissingFunction;
}

std::int32_t PZDynamicFrameworkLoader::SecItemAdd(const platform::Dictionary& attributes) {
  const auto* function = symbol<FrameworkRegistry::SecItemAddFunction>("Security", "SecItemAdd");
  return function ? (*function)(attributes) : kMissingFunction;
}

std::int32_t PZDynamicFrameworkLoader::SecItemCopyMatching(const platform::Dictionary& query, Value* result) {
  const auto* function =
      symbol<FrameworkRegistry::SecItemCopyMatchingFunction>("Security", "SecItemCopyMatching");
  return function ? (*function)(query, result) : kMissingFunction;
}

std::int32_t PZDynamicFrameworkLoader::SecItemUpdate(const platform::Dictionary& query,
                                                     const platform::Dictionary& attributes) {
  const auto* function = symbol<FrameworkRegistry::SecItemUpdateFunction>("Security", "SecItemUpdate");
  return function ? (*function)(query, attributes) : kMissingFunction;
}

std::int32_t PZDynamicFrameworkLoader::SecItemDelete(const platform::Dictionary& query) {
  const auto* function = symbol<FrameworkRegistry::SecItemDeleteFunction>("Security", "SecItemDelete");
  return function ? (*function)(query) : kMissingFunction;
}

Value PZDynamicFrameworkLoader::ACPlazaAppIdKey() {
  return constant("Accounts", "ACPlazaAppIdKey");
}
Value PZDynamicFrameworkLoader::ACPlazaAudienceKey() {
  return constant("Accounts", "ACPlazaAudienceKey");
}
Value PZDynamicFrameworkLoader::ACPlazaPermissionsKey() {
  return constant("Accounts", "ACPlazaPermissionsKey");
}

FrameworkRegistry::AccountStoreClass PZDynamicFrameworkLoader::ACAccountStore() {
  const auto* factory = symbol<FrameworkRegistry::AccountStoreClass>("Accounts", "ACAccountStore");
  // A default-constructed class stands for an absent Accounts framework or symbol.
  return factory ? *factory : FrameworkRegistry::AccountStoreClass();
}

bool PZDynamicFrameworkLoader::isFrameworkLoaded(const std::string& name) {
  // Opens the framework if it was never tried, so the first call for a name may write the log
  // line.
  return openFramework(name) != nullptr;
}

void PZDynamicFrameworkLoader::reset() {
  platform::MutexLock lock(loaded().mutex);
  // Symbol tables already handed out stay alive through their shared_ptr copies; only later
  // lookups see the cleared state.
  loaded().frameworks.clear();
}

}  // namespace platformkit
