/*
 * Mixes integers into 64-bit hashes with shifts, xors and multiplies that wrap, folds several
 * hashes into one, and rounds coordinates after narrowing them to float.
 */
#include "platformkit/internal/PZMath.h"

#include <bit>
#include <cmath>

namespace platformkit {

std::uint64_t PZMath::hashWithCString(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    // Each char is sign-extended first, so a byte 0x80 xors in 0xFFFFFFFFFFFFFF80 rather than
    // 0x80. An empty string returns the starting constant unchanged.
    hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::uint64_t PZMath::hashWithLong(std::uint64_t k) {
  k = ~k + (k << 18);
  k ^= k >> 31;
  k *= 21;
  k ^= k >> 11;
  k += k << 6;
  k ^= k >> 22;
  return k;
}

std::uint64_t PZMath::hashWithPointer(std::uint64_t k) {
  k = (k << 21) - 1;
  k ^= k >> 24;
  k *= 265;
  k ^= k >> 14;
  k *= 21;
  k ^= k >> 28;
  k += k << 31;
  return k;
}

std::uint64_t PZMath::hashWithIntegerArray(const std::uint64_t* values, std::size_t count) {
  // An empty array hashes to 0, and a one-element array hashes to that element unmixed.
  if (count == 0) return 0;
  std::uint64_t hash = values[0];
  // The fold runs left to right: {a, b, c} gives combine(combine(a, b), c), so the order of the
  // values matters.
  for (std::size_t i = 1; i < count; ++i) hash = hashWithIntegerAndInteger(hash, values[i]);
  return hash;
}

std::uint64_t PZMath::hashWithDouble(double value) {
  // The hash is taken on the bit pattern, so 0.0 and -0.0 hash differently.
  return hashWithLong(std::bit_cast<std::uint64_t>(value));
}

std::uint64_t PZMath::hashWithFloat(float value) {
  return hashWithInteger(std::bit_cast<std::uint32_t>(value));
}

float PZMath::ceilForCoordinate(double value) {
  // The double is narrowed to float before rounding, so the result is the float's ceiling: 1.2
  // gives 2.0f.
  return std::ceil(static_cast<float>(value));
}

float PZMath::floorForCoordinate(double value) {
  return std::floor(static_cast<float>(value));
}

}  // namespace platformkit
