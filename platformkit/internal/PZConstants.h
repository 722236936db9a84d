#pragma once

#include <string>

// Names the kit shares across its classes: its reverse-domain prefix (user-defaults keys, notifications,
// error user-info keys, keychain services) and the social network's base domain.
namespace platformkit {

inline constexpr const char* kPZPrefix = "com.plazakit";
inline constexpr const char* kPZBaseDomain = "plazakit.net";
inline constexpr const char* kPZDefaultVersion = "v2.5";

inline std::string pzKey(const char* suffix) {
  return std::string(kPZPrefix) + suffix;
}

}  // namespace platformkit
