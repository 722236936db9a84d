#pragma once

#include <optional>

#include "platform/foundation/Value.h"

// An outside authentication service's provider, registered for one authentication type: it is handed the
// current user's data of that type, or none when the type goes away or the user logs out.
class KMUserAuthenticationDelegate {
 public:
  virtual ~KMUserAuthenticationDelegate() = default;

  // NO for the current user's data makes the client unlink the type.
  virtual bool restoreAuthenticationWithAuthData(const std::optional<platform::Dictionary>& authData) = 0;
};
