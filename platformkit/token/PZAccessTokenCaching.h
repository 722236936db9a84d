#pragma once

#include <memory>

namespace platformkit {

class PZAccessToken;

// What keeps an access token across launches.
class PZAccessTokenCaching {
 public:
  virtual ~PZAccessTokenCaching() = default;
  virtual std::shared_ptr<PZAccessToken> fetchAccessToken() = 0;
  virtual void cacheAccessToken(const std::shared_ptr<PZAccessToken>& token) = 0;
  virtual void clearCache() = 0;
};

}  // namespace platformkit
