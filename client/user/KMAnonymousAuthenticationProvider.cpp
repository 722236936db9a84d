#include "client/user/KMAnonymousAuthenticationProvider.h"

#include <algorithm>
#include <cctype>

#include "platform/foundation/UUID.h"

std::shared_ptr<KMAnonymousAuthenticationProvider> KMAnonymousAuthenticationProvider::provider() {
  return std::make_shared<KMAnonymousAuthenticationProvider>(Passkey{});
}

platform::Dictionary KMAnonymousAuthenticationProvider::authData() const {
  std::string id = platform::UUID().UUIDString();
  std::transform(id.begin(), id.end(), id.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return platform::Dictionary{{"id", id}};
}

bool KMAnonymousAuthenticationProvider::restoreAuthenticationWithAuthData(
    const std::optional<platform::Dictionary>&) {
  return true;
}
