#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

// A universally unique identifier; made random (version 4) unless given its bytes.
class UUID {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  UUID();
  explicit UUID(const Bytes& bytes) : bytes_(bytes) {}

  const Bytes& bytes() const { return bytes_; }
  // The canonical 8-4-4-4-12 form in upper-case hexadecimal digits.
  std::string UUIDString() const;

  bool operator==(const UUID&) const = default;

 private:
  Bytes bytes_;
};

}  // namespace platform
