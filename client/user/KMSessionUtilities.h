#pragma once

#include <optional>
#include <string>

// Tells the kinds of session token apart.
class KMSessionUtilities {
 public:
  KMSessionUtilities() = delete;

  // Revocable tokens hold "r:"; the client ends them on the backend at log-out.
  static bool isSessionTokenRevocable(const std::optional<std::string>& sessionToken);
};
