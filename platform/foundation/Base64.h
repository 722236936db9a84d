#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace platform {

// Standard base64 with "=" padding.
std::string base64Encode(const Data& data);
// The bytes of padded base64 text (its length a multiple of 4); none for anything else. Callers that
// accept looser text clean it first.
std::optional<Data> base64Decode(std::string_view text);

}  // namespace platform
