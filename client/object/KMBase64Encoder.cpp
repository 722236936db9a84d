#include "client/object/KMBase64Encoder.h"

#include <openssl/evp.h>

#include <cctype>

std::string KMBase64Encoder::base64StringFromData(const platform::Data& data) {
  if (data.empty()) return {};
  std::string text(4 * ((data.size() + 2) / 3), '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                      static_cast<int>(data.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

platform::Data KMBase64Encoder::dataFromBase64String(std::string_view string) {
  std::string clean;
  clean.reserve(string.size());
  for (const char c : string) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') clean.push_back(c);
  }
  // The padding is recomputed from the characters kept, so stray or missing "=" signs do not matter.
  const std::size_t tail = clean.size() % 4;
  if (tail == 1) clean.pop_back();
  const std::size_t decodedTail = clean.size() % 4 == 0 ? 0 : clean.size() % 4 - 1;
  while (clean.size() % 4 != 0) clean.push_back('=');
  if (clean.empty()) return {};
  platform::Data data(clean.size() / 4 * 3);
  const int written = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                      static_cast<int>(clean.size()));
  if (written < 0) return {};
  std::size_t size = clean.size() / 4 * 3;
  if (decodedTail != 0) size = size - 3 + decodedTail;
  data.resize(size);
  return data;
}
