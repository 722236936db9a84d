#pragma once

#include <memory>

#include "client/user/KMUserAuthenticationDelegate.h"

// The built-in provider of the "anonymous" type: every call of authData() is a new anonymous identity.
class KMAnonymousAuthenticationProvider : public KMUserAuthenticationDelegate {
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  explicit KMAnonymousAuthenticationProvider(Passkey) {}
  static std::shared_ptr<KMAnonymousAuthenticationProvider> provider();

  // {"id": a new random UUID in lower case}.
  platform::Dictionary authData() const;
  bool restoreAuthenticationWithAuthData(const std::optional<platform::Dictionary>& authData) override;
};
