/*
 * Makes random identifiers from OpenSSL's generator and prints their bytes as hexadecimal.
 */
#include "platform/foundation/UUID.h"

#include <openssl/rand.h>

#include "platform/foundation/Exception.h"

namespace platform {

UUID::UUID() {
  // RAND_bytes returns 1 on success; any other result raises instead of producing a UUID.
  if (RAND_bytes(bytes_.data(), static_cast<int>(bytes_.size())) != 1)
    Exception::raise(Exception::kInternalInconsistency, "The secure random generator failed");
  bytes_[6] = static_cast<std::uint8_t>((bytes_[6] & 0x0F) | 0x40);  // version 4
  bytes_[8] = static_cast<std::uint8_t>((bytes_[8] & 0x3F) | 0x80);  // the RFC 4122 variant
}

std::string UUID::UUIDString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give 8-4-4-4-12 (36 characters), with each byte printed
    // high nibble first, so 0xAB prints as AB.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[bytes_[i] >> 4]);
    text.push_back(kDigits[bytes_[i] & 0x0F]);
  }
  return text;
}

}  // namespace platform
