#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view bytes);
// The text the bytes encode, or nothing when they are not UTF-8.
std::optional<std::string> stringFromUTF8Data(const Data& data);
Data dataFromString(std::string_view text);
// The text with its ASCII letters lowercased; other bytes, those of UTF-8 sequences among them, stay.
std::string asciiLowercase(std::string text);

}  // namespace platform
