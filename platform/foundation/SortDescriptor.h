#pragma once

#include <optional>
#include <string>

namespace platform {

// An ordering by one key, ascending or descending; a descriptor may have no key.
struct SortDescriptor {
  std::optional<std::string> key;
  bool ascending = true;

  bool operator==(const SortDescriptor&) const = default;
};

}  // namespace platform
