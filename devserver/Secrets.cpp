/*
 * Makes random ids and tokens from OpenSSL's RAND_bytes and stores passwords as salted
 * PBKDF2-HMAC-SHA256 text. hashPassword and verifyPassword share the scheme$iterations$salt$hash
 * layout, with salt and hash in lowercase hex, and verification rereads the iteration count from
 * the stored text.
 */
#include "Secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace devserver::secrets {

namespace {

constexpr int kIterations = 10000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr std::string_view kScheme = "pbkdf2-sha256";

// Throws instead of returning bytes that did not come from the generator.
std::vector<unsigned char> randomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) throw std::runtime_error("no random bytes");
  return bytes;
}

// Two lowercase digits per byte, high half first: 0x3f gives "3f".
std::string hex(const std::vector<unsigned char>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The salt is used as the bytes of its hex text, as hashPassword passes it and verifyPassword
// reads it back.
std::vector<unsigned char> derive(const std::string& password, const std::string& salt, int iterations) {
  std::vector<unsigned char> out(kHashBytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                        iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
    throw std::runtime_error("password hashing failed");
  }
  return out;
}

}  // namespace

std::string randomAlphanumeric(std::size_t length) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string text;
  // 248 is the largest multiple of 62 below 256: rejecting the rest keeps every character equally likely.
  while (text.size() < length) {
    // Each round draws length bytes and keeps those below 248; if any were rejected, the outer
    // loop draws again, so the text always reaches length.
    for (const unsigned char byte : randomBytes(length)) {
      if (byte < 248 && text.size() < length) text += kAlphabet[byte % kAlphabet.size()];
    }
  }
  return text;
}

std::string newObjectId() {
  return randomAlphanumeric(10);
}
std::string newLegacyToken() {
  return randomAlphanumeric(25);
}
std::string newRevocableToken() {
  // "r:" followed by 32 hex digits from 16 random bytes.
  return "r:" + hex(randomBytes(16));
}

// Stored as scheme$iterations$salt$hash so that the cost can change without breaking older hashes.
std::string hashPassword(const std::string& password) {
  // 16 random bytes give a 32-digit salt.
  const std::string salt = hex(randomBytes(kSaltBytes));
  return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + salt + "$" +
         hex(derive(password, salt, kIterations));
}

bool verifyPassword(const std::string& password, const std::string& stored) {
  const auto first = stored.find('$');
  const auto second = stored.find('$', first + 1);
  const auto third = stored.find('$', second + 1);
  // A stored value without three separators, or with another scheme, never matches.
  if (first == std::string::npos || second == std::string::npos || third == std::string::npos) return false;
  if (stored.substr(0, first) != kScheme) return false;
  const int iterations = std::stoi(stored.substr(first + 1, second - first - 1));
  const std::string salt = stored.substr(second + 1, third - second - 1);
  const std::string expected = stored.substr(third + 1);
  const std::string actual = hex(derive(password, salt, iterations));
  // Lengths are compared first because CRYPTO_memcmp needs equal sizes; the compare itself takes
  // the same time wherever the digits differ.
  return actual.size() == expected.size() &&
         CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) == 0;
}

}  // namespace devserver::secrets
