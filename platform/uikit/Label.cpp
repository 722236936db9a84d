/*
 * Sizes a label as one line of fixed-size cells, ignoring the offered size.
 */
#include "platform/uikit/Label.h"

namespace platform {

Size Label::sizeThatFits(Size) const {
  std::size_t characters = 0;
  if (text_) {
    // Counts UTF-8 characters by skipping continuation bytes, so a two-byte character still takes
    // one cell.
    for (const unsigned char byte : *text_) characters += (byte & 0xC0) != 0x80;
  }
  return {static_cast<double>(characters) * 8, characters ? 20.0 : 0.0};
}

}  // namespace platform
