/*
 * Chooses the device folder from the environment on each call and treats a variable that is set
 * but empty as unset.
 */
#include "platform/foundation/Sandbox.h"

#include <cstdlib>

namespace platform {
namespace {

const char* nonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

}  // namespace

std::filesystem::path sandboxRoot() {
  if (const char* home = nonEmptyEnvironment("TAVOLIN_HOME")) return home;
  if (const char* data = nonEmptyEnvironment("XDG_DATA_HOME")) return std::filesystem::path(data) / "tavolin";
  const char* user = nonEmptyEnvironment("HOME");
  // When HOME is also unset, the folder goes under /tmp.
  return std::filesystem::path(user ? user : "/tmp") / ".local" / "share" / "tavolin";
}

}  // namespace platform
