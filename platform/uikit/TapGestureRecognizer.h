#pragma once

#include "platform/uikit/GestureRecognizer.h"

namespace platform {

// A single tap on its view.
class TapGestureRecognizer : public GestureRecognizer {
 public:
  explicit TapGestureRecognizer(Passkey key) : GestureRecognizer(key) {}
  std::string kind() const override { return "tap"; }
};

}  // namespace platform
