/*
 * Seals byte strings as Base64 text laid out as one version byte, a 32-byte HMAC tag, a 16-byte
 * random vector and the AES-256-CBC cipher text, and opens them again. The encryption and MAC keys
 * are either derived by HMAC-SHA256 from the bytes of a versioned master key or given directly.
 * encrypt and decrypt answer none until keys are set. Random bytes come from the system generator
 * through the dynamic loader. Several buffers holding key material or plain text are wiped with
 * OPENSSL_cleanse after use.
 */
#include "platformkit/internal/PZCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>

#include "platformkit/internal/PZBase64.h"
#include "platformkit/internal/PZDynamicFrameworkLoader.h"

namespace platformkit {

using platform::Data;

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kMasterKeyLength = 16;
// A master key with less material than this after its version byte still yields an object, but one
// without keys, so its encrypt and decrypt always answer none.
constexpr std::size_t kMinimumKeyMaterial = 10;
constexpr std::size_t kTagLength = 32;
constexpr std::size_t kIVLength = 16;
// Offsets used below: version at 0, tag at 1 to 32, vector at 33 to 48, cipher text from 49.
constexpr std::size_t kHeaderLength = 1 + kTagLength + kIVLength;  // 49
constexpr std::size_t kBlock = 16;

void zero(Data& data) {
  if (!data.empty()) OPENSSL_cleanse(data.data(), data.size());
}

// Writes the low 32 bits big-endian, so a length of 300 appends 00 00 01 2C.
void appendLength(Data& out, std::size_t length) {
  const auto value = static_cast<std::uint32_t>(length);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::optional<Data> hmac(const Data& key, const Data& message) {
  Data out(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
            out.data(), &size))
    return std::nullopt;
  out.resize(size);
  return out;
}

// AES-256-CBC over whole blocks, without the cipher's own padding.
bool aes(bool encrypt, const Data& key, const std::uint8_t* iv, std::uint8_t* bytes, std::size_t length) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                          EVP_CIPHER_CTX_free);
  if (!context || key.size() != 32 ||
      EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1)
    return false;
  // Padding is off because encrypt adds its own and decrypt strips it. The length must therefore
  // be a multiple of 16, and the final check confirms every byte was processed in place.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  int written = 0;
  int finished = 0;
  if (EVP_CipherUpdate(context.get(), bytes, &written, bytes, static_cast<int>(length)) != 1) return false;
  if (EVP_CipherFinal_ex(context.get(), bytes + written, &finished) != 1) return false;
  return static_cast<std::size_t>(written + finished) == length;
}

}  // namespace

std::optional<Data> PZCrypto::randomBytes(std::size_t count) {
  Data bytes(count);
  if (PZDynamicFrameworkLoader::SecRandomCopyBytes(count, bytes.data()) != 0) return std::nullopt;
  return bytes;
}

std::optional<std::string> PZCrypto::randomString(std::size_t count) {
  auto bytes = randomBytes(count);
  if (!bytes) return std::nullopt;
  auto text = PZBase64::encodeData(*bytes);
  zero(*bytes);
  return text;
}

std::string PZCrypto::makeMasterKey() {
  Data key{kVersion};
  auto random = randomBytes(kMasterKeyLength);
  if (random) key.insert(key.end(), random->begin(), random->end());
  // One version byte plus 16 random bytes is 17 bytes, which encodes to 24 Base64 characters.
  const std::string text = *PZBase64::encodeData(key);
  zero(key);
  if (random) zero(*random);
  return text;
}

std::optional<PZCrypto> PZCrypto::withMasterKey(const std::string& masterKey) {
  auto decoded = PZBase64::decodeAsData(masterKey);
  if (!decoded || decoded->empty() || (*decoded)[0] != kVersion) {
    if (decoded) zero(*decoded);
    return std::nullopt;
  }
  PZCrypto crypto;
  const Data material(decoded->begin() + 1, decoded->end());
  Data keyMaterial = material;
  if (keyMaterial.size() >= kMinimumKeyMaterial) {
    // The two four-byte messages differ only in their last byte, so the same material yields two
    // separate 32-byte keys: one for the cipher and one for the tag.
    auto encryption = hmac(keyMaterial, Data{0, 0, 0, 1});
    auto mac = hmac(keyMaterial, Data{0, 0, 0, 2});
    if (encryption && mac) {
      crypto.encryptionKey_ = std::move(*encryption);
      crypto.macKey_ = std::move(*mac);
      crypto.hasKeys_ = true;
    }
  }
  zero(keyMaterial);
  zero(*decoded);
  return crypto;
}

std::optional<PZCrypto> PZCrypto::withEncryptionKey(const std::string& encryptionKey,
                                                    const std::string& macKey) {
  auto encryption = PZBase64::decodeAsData(encryptionKey);
  auto mac = PZBase64::decodeAsData(macKey);
  if (!encryption || !mac) return std::nullopt;
  // The decoded bytes are used as given; aes later refuses an encryption key that is not 32 bytes,
  // and encrypt and decrypt then answer none.
  PZCrypto crypto;
  crypto.encryptionKey_ = std::move(*encryption);
  crypto.macKey_ = std::move(*mac);
  crypto.hasKeys_ = true;
  return crypto;
}

PZCrypto::~PZCrypto() {
  zero(encryptionKey_);
  zero(macKey_);
}

std::optional<std::array<std::uint8_t, 32>> PZCrypto::macFor(const std::uint8_t* iv,
                                                             const std::uint8_t* cipher,
                                                             std::size_t cipherLength,
                                                             const std::optional<Data>& additional) const {
  // The MAC input is the vector, then the cipher-text length and the cipher text, then the
  // associated-data length and bytes. The length prefixes keep bytes moved between cipher text and
  // associated data from giving the same input. Absent and empty associated data both add a zero
  // length and give the same tag.
  Data input(iv, iv + kIVLength);
  appendLength(input, cipherLength);
  input.insert(input.end(), cipher, cipher + cipherLength);
  appendLength(input, additional ? additional->size() : 0);
  if (additional) input.insert(input.end(), additional->begin(), additional->end());
  const auto tag = hmac(macKey_, input);
  if (!tag || tag->size() != kTagLength) return std::nullopt;
  std::array<std::uint8_t, 32> out{};
  std::copy(tag->begin(), tag->end(), out.begin());
  return out;
}

std::optional<std::string> PZCrypto::encrypt(const Data& plainText,
                                             const std::optional<Data>& additional) const {
  if (!hasKeys_) return std::nullopt;
  // Padding is always 1 to 16 bytes. 20 bytes of plain text get 12, are padded to 32 and make an
  // 81-byte buffer. 16 or 0 bytes get a whole extra block of 16. The last byte holds the count,
  // and the bytes before it are random.
  const std::size_t padding = kBlock - plainText.size() % kBlock;
  const std::size_t padded = plainText.size() + padding;
  Data buffer(kHeaderLength + padded, 0);
  buffer[0] = kVersion;
  const auto iv = randomBytes(kIVLength);
  const auto filler = randomBytes(padding - 1);
  if (!iv || !filler) return std::nullopt;
  std::copy(iv->begin(), iv->end(), buffer.begin() + 1 + kTagLength);
  std::copy(plainText.begin(), plainText.end(), buffer.begin() + kHeaderLength);
  std::copy(filler->begin(), filler->end(),
            buffer.begin() + static_cast<long>(kHeaderLength + plainText.size()));
  buffer.back() = static_cast<std::uint8_t>(padding);
  std::uint8_t* cipher = buffer.data() + kHeaderLength;
  if (!aes(true, encryptionKey_, buffer.data() + 1 + kTagLength, cipher, padded)) {
    zero(buffer);
    return std::nullopt;
  }
  // The tag covers the cipher text after encryption and is then written into bytes 1 to 32, which
  // are not part of its own input.
  const auto tag = macFor(buffer.data() + 1 + kTagLength, cipher, padded, additional);
  if (!tag) return std::nullopt;
  std::copy(tag->begin(), tag->end(), buffer.begin() + 1);
  return PZBase64::encodeData(buffer);
}

std::optional<Data> PZCrypto::decrypt(const std::string& sealed,
                                      const std::optional<Data>& additional) const {
  if (!hasKeys_) return std::nullopt;
  auto buffer = PZBase64::decodeAsData(sealed);
  if (!buffer || buffer->size() < kHeaderLength) return std::nullopt;
  // An 81-byte buffer gives 32 bytes of cipher text. A 49-byte buffer with no cipher text, or any
  // length that is not a multiple of 16, is refused before a key is used.
  const std::size_t cipherLength = buffer->size() - kHeaderLength;
  if (cipherLength == 0 || cipherLength % kBlock != 0 || (*buffer)[0] != kVersion) return std::nullopt;
  const std::uint8_t* iv = buffer->data() + 1 + kTagLength;
  std::uint8_t* cipher = buffer->data() + kHeaderLength;
  const auto tag = macFor(iv, cipher, cipherLength, additional);
  // The tag is compared in constant time before decryption, so cipher text that was altered, or
  // sealed with other associated data, is never decrypted.
  if (!tag || CRYPTO_memcmp(tag->data(), buffer->data() + 1, kTagLength) != 0) return std::nullopt;
  if (!aes(false, encryptionKey_, iv, cipher, cipherLength)) return std::nullopt;
  const std::size_t padding = cipher[cipherLength - 1];
  const std::size_t kept = padding >= 1 && padding <= kBlock ? cipherLength - padding : cipherLength;
  Data plain(cipher, cipher + kept);
  zero(*buffer);
  return plain;
}

}  // namespace platformkit
