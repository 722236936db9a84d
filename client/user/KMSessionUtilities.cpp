/*
 * Tells revocable session tokens from the others by their text.
 */
#include "client/user/KMSessionUtilities.h"

// Matches "r:" anywhere in the token, so "r:abc" is revocable, while "abc" and an empty optional
// are not.
bool KMSessionUtilities::isSessionTokenRevocable(const std::optional<std::string>& sessionToken) {
  return sessionToken && sessionToken->find("r:") != std::string::npos;
}
