#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platformkit {

// Integer hashes that combine the hashes of an object's fields (all arithmetic wraps modulo 2^64), and
// pixel rounding.
class PZMath {
 public:
  PZMath() = delete;

  static std::uint64_t hashWithCString(std::string_view text);
  static std::uint64_t hashWithLong(std::uint64_t value);
  static std::uint64_t hashWithPointer(std::uint64_t value);
  static std::uint64_t hashWithInteger(std::uint64_t value) { return hashWithPointer(value); }
  static std::uint64_t hashWithIntegerAndInteger(std::uint64_t a, std::uint64_t b) {
    return hashWithLong((a << 32) | b);
  }
  static std::uint64_t hashWithIntegerArray(const std::uint64_t* values, std::size_t count);
  static std::uint64_t hashWithDouble(double value);
  static std::uint64_t hashWithFloat(float value);
  static float ceilForCoordinate(double value);
  static float floorForCoordinate(double value);
};

}  // namespace platformkit
