#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platformkit {

// Seals and opens short messages with one master key: AES-256-CBC for secrecy, then HMAC-SHA256 over the
// vector, the cipher text and optional associated data. Keys and sealed messages travel as Base64 text.
class PZCrypto {
 public:
  static std::string makeMasterKey();
  static std::optional<platform::Data> randomBytes(std::size_t count);
  static std::optional<std::string> randomString(std::size_t count);

  // None when the key does not decode, is empty or is not of version 1.
  static std::optional<PZCrypto> withMasterKey(const std::string& masterKey);
  static std::optional<PZCrypto> withEncryptionKey(const std::string& encryptionKey,
                                                   const std::string& macKey);
  ~PZCrypto();
  PZCrypto(const PZCrypto&) = default;
  PZCrypto& operator=(const PZCrypto&) = default;

  std::optional<std::string> encrypt(const platform::Data& plainText,
                                     const std::optional<platform::Data>& additionalDataToSign) const;
  std::optional<platform::Data> decrypt(const std::string& sealed,
                                        const std::optional<platform::Data>& additionalSignedData) const;

 private:
  PZCrypto() = default;
  std::optional<std::array<std::uint8_t, 32>> macFor(const std::uint8_t* iv, const std::uint8_t* cipher,
                                                     std::size_t cipherLength,
                                                     const std::optional<platform::Data>& additional) const;

  platform::Data encryptionKey_;
  platform::Data macKey_;
  bool hasKeys_ = false;
};

}  // namespace platformkit
