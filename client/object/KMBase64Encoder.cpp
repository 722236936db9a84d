#include "client/object/KMBase64Encoder.h"

#include <cctype>

#include "platform/foundation/Base64.h"

std::string KMBase64Encoder::base64StringFromData(const platform::Data& data) {
  return platform::base64Encode(data);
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
  while (clean.size() % 4 != 0) clean.push_back('=');
  return platform::base64Decode(clean).value_or(platform::Data());
}
