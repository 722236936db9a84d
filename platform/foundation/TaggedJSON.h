#pragma once

#include "platform/foundation/Value.h"

namespace platform {

// JSON holds neither dates nor bytes: in files the system writes for itself they travel as one-key objects
// that no plain value uses ({"$date": microseconds}, {"$data": base64}). Object references and geo points
// have no such form and become null.
Value taggedJSONFromValue(const Value& value);
// The value a tagged JSON value stands for; tags that do not decode stay as they are.
Value valueFromTaggedJSON(const Value& json);

}  // namespace platform
