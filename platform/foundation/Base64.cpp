/*
 * Converts between bytes and padded base64 text with OpenSSL's block functions.
 */
#include "platform/foundation/Base64.h"

#include <openssl/evp.h>

namespace platform {

std::string base64Encode(const Data& data) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a NUL: 5
  // bytes need 9 characters, and the returned 8 are kept.
  std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                   static_cast<int>(data.size()));
  text.resize(static_cast<std::size_t>(size));
  return text;
}

std::optional<Data> base64Decode(std::string_view text) {
  if (text.size() % 4) return std::nullopt;
  Data data(text.size() / 4 * 3);
  const int size = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0) return std::nullopt;
  // The decoder counts padding as zero bytes.
  std::size_t padding = 0;
  // At most two '=' are counted, so 8 characters ending in one '=' decode to 6 bytes, trimmed to
  // 5.
  for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) ++padding;
  data.resize(static_cast<std::size_t>(size) - padding);
  return data;
}

}  // namespace platform
