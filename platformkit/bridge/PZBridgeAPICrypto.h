#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace platformkit {

class PZBridgeAPIRequest;

// The installation's cipher key for bridge replies: sent with every request, it seals the reply so that
// only this installation can open it. Kept in memory and in the user defaults.
class PZBridgeAPICrypto {
 public:
  PZBridgeAPICrypto() = delete;

  static constexpr const char* kCipherKeyKey = "cipher_key";
  static constexpr const char* kDecryptionFailedMessage = "Error decrypting incoming query parameters.";

  static void addCipherKeyToQueryParameters(platform::Dictionary& queryParameters);
  // A reply without "cipher" is returned as it is; a sealed one is opened, or refused with error code 1.
  static std::optional<platform::Dictionary> decryptResponseForRequest(
      const PZBridgeAPIRequest& request, const std::optional<platform::Dictionary>& queryParameters,
      std::shared_ptr<platform::Error>* error);
  // A new key: replies sealed with the old one no longer open.
  static void reset();

  static std::string cipherKey();
  // A new process: the key is read again from the user defaults.
  static void forgetKeyInMemory();

 private:
  static std::string resetCipherKey();
};

}  // namespace platformkit
