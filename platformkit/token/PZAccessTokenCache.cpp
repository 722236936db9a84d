/*
 * Keeps the access token across launches in the current V4 layout and moves tokens out of three
 * older layouts. V4 stores an archived token with a UUID in a keychain item and keeps the same
 * UUID in user defaults; a token counts only when the two match. PZAccessTokenCache is the front
 * end and always reads and writes V4. The first V4 miss or first write in a process flips
 * olderLayoutsHandled, so the older caches are scanned or wiped only once. A token found in an
 * older layout is cleared from its source and rewritten into V4, and resetV3CacheChecks re-arms
 * this one-time pass.
 */
#include "platformkit/token/PZAccessTokenCache.h"

#include <atomic>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UUID.h"
#include "platform/foundation/UserDefaults.h"
#include "platformkit/PZSettings.h"
#include "platformkit/internal/PZClock.h"
#include "platformkit/internal/PZConstants.h"
#include "platformkit/internal/PZDynamicFrameworkLoader.h"
#include "platformkit/internal/PZKeychainStore.h"
#include "platformkit/internal/PZTypeUtility.h"
#include "platformkit/token/PZAccessToken.h"

namespace platformkit {

using platform::Dictionary;
using platform::UserDefaults;
using platform::Value;

namespace {

// Set by the first fetch that misses V4 or by the first cacheAccessToken; the atomic exchange lets
// only one caller see false, even when threads race.
std::atomic<bool> olderLayoutsHandled{false};

std::shared_ptr<UserDefaults> defaults() {
  return UserDefaults::standardUserDefaults();
}

void synchronize() {
  (void)defaults()->synchronize();  // a failed write is logged by the defaults and shows as no token later
}

std::string legacyKey() {
  return PZSettings::legacyUserDefaultTokenInformationKeyName();
}

// V4 and the V3_21 layout share this keychain service and differ only in key: keychainKey versus
// legacyKey.
PZKeychainStore v4Store() {
  return PZKeychainStore(PZAccessTokenCacheV4::keychainService(), std::nullopt);
}

// Keeps only string entries of an array; a missing or non-array value gives an empty set, so a
// malformed field is dropped instead of failing the whole token.
PZAccessToken::Permissions permissionSet(const Value& value) {
  PZAccessToken::Permissions permissions;
  if (const auto* array = value.array())
    for (const auto& item : *array)
      if (item.isString()) permissions.insert(*item.string());
  return permissions;
}

std::optional<std::string> optionalString(const Value& value) {
  return PZTypeUtility::stringValue(value);
}

// A missing key or a value of any other type becomes nullopt, which create replaces with its
// default date.
std::optional<platform::Date> optionalDate(const Value& value) {
  if (const auto* date = value.date()) return *date;
  return std::nullopt;
}

// The keychain layouts of the older caches: the UUID beside the dictionary must match, else the item is
// cleared, though its token is still taken.
std::shared_ptr<PZAccessToken> fetchKeychainLayout(PZKeychainStore& store) {
  // The expected UUID lives in user defaults under the legacy key name with "UUID" appended.
  const Value uuid = defaults()->objectForKey(legacyKey() + "UUID");
  const auto dictionary = store.dictionaryForKey(legacyKey());
  const Value stored = dictionary ? (*dictionary)[PZAccessTokenCacheV3::UUIDKey()] : Value();
  if (stored != uuid) (void)store.setDictionary(std::nullopt, legacyKey(), Value());
  // A missing keychain item is passed as an empty Value, which accessTokenForV3Dictionary rejects
  // by returning null.
  return PZAccessTokenCacheV3::accessTokenForV3Dictionary(dictionary ? Value(*dictionary) : Value());
}

}  // namespace

// The token cache that the settings hand out.

std::shared_ptr<PZAccessToken> PZAccessTokenCache::fetchAccessToken() {
  // A V4 hit returns before the flag is touched, so the older layouts are never visited while V4
  // keeps answering.
  if (auto token = PZAccessTokenCacheV4().fetchAccessToken()) return token;
  // exchange returns the previous value, so only the first miss in the process goes on; every
  // later miss returns null without rescanning.
  if (olderLayoutsHandled.exchange(true)) return nullptr;
  // Tried in order V3_21, V3_17, then the user-defaults V3 layout. The first non-null token wins.
  // Because the flag is already set, the cacheAccessToken call below writes V4 without clearing
  // the remaining older caches.
  for (const auto& cache : deprecatedCaches()) {
    auto token = cache->fetchAccessToken();
    if (!token) continue;
    // The source is cleared and the token stored in V4, so later fetches take the fast path above.
    cache->clearCache();
    cacheAccessToken(token);
    return token;
  }
  return nullptr;
}

void PZAccessTokenCache::cacheAccessToken(const std::shared_ptr<PZAccessToken>& token) {
  PZAccessTokenCacheV4().cacheAccessToken(token);
  // If no fetch got there first, the first write in the process wipes every older layout, so a
  // stale token there can never surface later. A null token also reaches this point after V4 has
  // cleared itself.
  if (olderLayoutsHandled.exchange(true)) return;
  for (const auto& cache : deprecatedCaches()) cache->clearCache();
}

// Clears only V4; the older layouts are handled by the one-time pass.
void PZAccessTokenCache::clearCache() {
  PZAccessTokenCacheV4().clearCache();
}

// After this, the next V4 miss or the next write scans or clears the older layouts again.
void PZAccessTokenCache::resetV3CacheChecks() {
  olderLayoutsHandled = false;
}

std::vector<std::unique_ptr<PZAccessTokenCaching>> PZAccessTokenCache::deprecatedCaches() {
  std::vector<std::unique_ptr<PZAccessTokenCaching>> caches;
  caches.push_back(std::make_unique<PZAccessTokenCacheV3_21>());
  caches.push_back(std::make_unique<PZAccessTokenCacheV3_17>());
  caches.push_back(std::make_unique<PZAccessTokenCacheV3>());
  return caches;
}

// The current layout.

std::string PZAccessTokenCacheV4::keychainKey() {
  return pzKey(".sdk.v4.PZAccessTokenInformationKey");
}

// The service is scoped to the app: the prefix plus the main bundle's identifier, with an empty
// suffix when there is no bundle or no identifier.
std::string PZAccessTokenCacheV4::keychainService() {
  const auto bundle = platform::Bundle::mainBundle();
  return pzKey(".sdk.tokencache.") + (bundle ? bundle->bundleIdentifier().value_or("") : "");
}

std::shared_ptr<PZAccessToken> PZAccessTokenCacheV4::fetchAccessToken() {
  const Value uuid = defaults()->objectForKey(keychainKey());
  const auto dictionary = v4Store().dictionaryForKey(keychainKey());
  // Both halves must exist and match. A missing item, a missing default, or a mismatch clears both
  // halves and yields null. For example, defaults holding "A" while the item's tokenUUID is "B"
  // wipes the cache.
  if (!dictionary || uuid.isNil() || (*dictionary)["tokenUUID"] != uuid) {
    clearCache();
    return nullptr;
  }
  // A matching UUID with an archive that cannot be read returns null without clearing anything.
  return PZAccessToken::unarchive((*dictionary)["tokenEncoded"]);
}

void PZAccessTokenCacheV4::cacheAccessToken(const std::shared_ptr<PZAccessToken>& token) {
  // A null token removes both halves, so the next fetch finds nothing.
  if (!token) {
    clearCache();
    return;
  }
  Value uuid = defaults()->objectForKey(keychainKey());
  // The UUID is reused across writes and created only when it is absent or not a string. It is
  // synchronized before the keychain item that refers to it is written.
  if (!uuid.isString()) {
    uuid = platform::UUID().UUIDString();
    defaults()->setObject(keychainKey(), uuid);
    synchronize();
  }
  // The item is written with the attribute that makes it readable only after the device's first
  // unlock and keeps it on this device; the loader resolves that constant at run time.
  const Dictionary item{{"tokenUUID", uuid}, {"tokenEncoded", token->archive()}};
  (void)v4Store().setDictionary(
      item, keychainKey(), PZDynamicFrameworkLoader::loadkSecAttrAccessibleAfterFirstUnlockThisDeviceOnly());
}

// Removes the keychain item and then the defaults UUID; losing either one is enough to make the
// next fetch fail its match.
void PZAccessTokenCacheV4::clearCache() {
  (void)v4Store().setDictionary(std::nullopt, keychainKey(), Value());
  defaults()->removeObjectForKey(keychainKey());
  synchronize();
}

// The older layouts.

std::string PZAccessTokenCacheV3::tokenKey() {
  return pzKey(".sdk:TokenInformationTokenKey");
}
std::string PZAccessTokenCacheV3::expirationDateKey() {
  return pzKey(".sdk:TokenInformationExpirationDateKey");
}
std::string PZAccessTokenCacheV3::permissionsKey() {
  return pzKey(".sdk:TokenInformationPermissionsKey");
}
std::string PZAccessTokenCacheV3::declinedPermissionsKey() {
  return pzKey(".sdk:TokenInformationDeclinedPermissionsKey");
}
std::string PZAccessTokenCacheV3::appIDKey() {
  return pzKey(".sdk:TokenInformationAppIDKey");
}
std::string PZAccessTokenCacheV3::userIDKey() {
  return pzKey(".sdk:TokenInformationUserFBIDKey");
}
std::string PZAccessTokenCacheV3::refreshDateKey() {
  return pzKey(".sdk:TokenInformationRefreshDateKey");
}
std::string PZAccessTokenCacheV3::UUIDKey() {
  return pzKey(".sdk:TokenInformationUUIDKey");
}

// Returns null for a non-dictionary, for a missing or empty token string, or for an expiry already
// before PZClock::now(); an expiry one minute in the past gives null. A missing expiry is
// accepted, and create gives it the distant future.
std::shared_ptr<PZAccessToken> PZAccessTokenCacheV3::accessTokenForV3Dictionary(const Value& value) {
  const auto* dictionary = value.dictionary();
  if (!dictionary) return nullptr;
  const auto tokenString = PZTypeUtility::stringValue((*dictionary)[tokenKey()]);
  if (!tokenString || tokenString->empty()) return nullptr;
  const auto expiration = optionalDate((*dictionary)[expirationDateKey()]);
  if (expiration && *expiration < PZClock::now()) return nullptr;
  return PZAccessToken::create(
      *tokenString, permissionSet((*dictionary)[permissionsKey()]),
      permissionSet((*dictionary)[declinedPermissionsKey()]), optionalString((*dictionary)[appIDKey()]),
      optionalString((*dictionary)[userIDKey()]), expiration, optionalDate((*dictionary)[refreshDateKey()]));
}

std::shared_ptr<PZAccessToken> PZAccessTokenCacheV3::fetchAccessToken() {
  // The V3 layout is a single dictionary stored in user defaults under the legacy key.
  return accessTokenForV3Dictionary(defaults()->objectForKey(legacyKey()));
}

void PZAccessTokenCacheV3::clearCache() {
  defaults()->removeObjectForKey(legacyKey());
  synchronize();
}

std::shared_ptr<PZAccessToken> PZAccessTokenCacheV3_21::fetchAccessToken() {
  PZKeychainStore store = v4Store();
  return fetchKeychainLayout(store);
}

// Uses the same service as V4 but the legacy key, so V4's own item is left untouched.
void PZAccessTokenCacheV3_21::clearCache() {
  (void)v4Store().setDictionary(std::nullopt, legacyKey(), Value());
}

std::shared_ptr<PZAccessToken> PZAccessTokenCacheV3_17::fetchAccessToken() {
  // Reads the same dictionary layout as V3_21, but through PZKeychainStoreViaBundleID instead of
  // the V4 service's store.
  PZKeychainStoreViaBundleID store;
  return fetchKeychainLayout(store);
}

void PZAccessTokenCacheV3_17::clearCache() {
  (void)PZKeychainStoreViaBundleID().setDictionary(std::nullopt, legacyKey(), Value());
}

}  // namespace platformkit
