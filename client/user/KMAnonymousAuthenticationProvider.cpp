/*
 * Builds the anonymous provider through its passkey and gives each authData() call a fresh
 * lowercase UUID identity.
 */
#include "client/user/KMAnonymousAuthenticationProvider.h"

#include "platform/foundation/UTF8.h"
#include "platform/foundation/UUID.h"

std::shared_ptr<KMAnonymousAuthenticationProvider> KMAnonymousAuthenticationProvider::provider() {
  return std::make_shared<KMAnonymousAuthenticationProvider>(Passkey{});
}

platform::Dictionary KMAnonymousAuthenticationProvider::authData() const {
  return platform::Dictionary{{"id", platform::asciiLowercase(platform::UUID().UUIDString())}};
}

// Accepts any stored data, even none, since an anonymous identity has nothing to restore.
bool KMAnonymousAuthenticationProvider::restoreAuthenticationWithAuthData(
    const std::optional<platform::Dictionary>&) {
  return true;
}
