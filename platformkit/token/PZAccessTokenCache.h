#pragma once

#include <memory>
#include <vector>

#include "platform/foundation/Value.h"
#include "platformkit/token/PZAccessTokenCaching.h"

namespace platformkit {

// The token cache the settings hand out: the current layout in the keychain, and once per process the
// older layouts read, moved into the current one and cleared.
class PZAccessTokenCache final : public PZAccessTokenCaching {
 public:
  std::shared_ptr<PZAccessToken> fetchAccessToken() override;
  void cacheAccessToken(const std::shared_ptr<PZAccessToken>& token) override;
  void clearCache() override;

  static void resetV3CacheChecks();
  static std::vector<std::unique_ptr<PZAccessTokenCaching>> deprecatedCaches();
};

// The current layout: an archive and a UUID in the keychain, the same UUID in the user defaults.
class PZAccessTokenCacheV4 final : public PZAccessTokenCaching {
 public:
  std::shared_ptr<PZAccessToken> fetchAccessToken() override;
  void cacheAccessToken(const std::shared_ptr<PZAccessToken>& token) override;
  void clearCache() override;
  static std::string keychainKey();
  static std::string keychainService();
};

// The older layouts, read and cleared but never written.
class PZAccessTokenCacheV3 final : public PZAccessTokenCaching {
 public:
  std::shared_ptr<PZAccessToken> fetchAccessToken() override;
  void cacheAccessToken(const std::shared_ptr<PZAccessToken>&) override {}
  void clearCache() override;
  static std::shared_ptr<PZAccessToken> accessTokenForV3Dictionary(const platform::Value& dictionary);
  // The keys of the older token dictionary.
  static std::string tokenKey();
  static std::string expirationDateKey();
  static std::string permissionsKey();
  static std::string declinedPermissionsKey();
  static std::string appIDKey();
  static std::string userIDKey();
  static std::string refreshDateKey();
  static std::string UUIDKey();
};

class PZAccessTokenCacheV3_17 final : public PZAccessTokenCaching {
 public:
  std::shared_ptr<PZAccessToken> fetchAccessToken() override;
  void cacheAccessToken(const std::shared_ptr<PZAccessToken>&) override {}
  void clearCache() override;
};

class PZAccessTokenCacheV3_21 final : public PZAccessTokenCaching {
 public:
  std::shared_ptr<PZAccessToken> fetchAccessToken() override;
  void cacheAccessToken(const std::shared_ptr<PZAccessToken>&) override {}
  void clearCache() override;
};

}  // namespace platformkit
