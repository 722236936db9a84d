#pragma once

#include <compare>
#include <cstddef>
#include <string>

namespace platform {

// A row in a section of a table.
struct IndexPath {
  long section = 0;
  long row = 0;

  static IndexPath forRow(long row, long section) { return {section, row}; }
  auto operator<=>(const IndexPath&) const = default;
  std::string description() const { return "{" + std::to_string(section) + ", " + std::to_string(row) + "}"; }
};

}  // namespace platform
