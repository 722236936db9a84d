/*
 * A grid of width × height cells stored row by row, so cell (x, y) sits at index y × width + x.
 * Text goes in through put, which decodes UTF-8 into one code point per column and clips it to the
 * grid; fill and addAttributes paint rectangles that are clipped the same way. rowText and text
 * turn cells back into UTF-8, so what was drawn can be read back as strings. resize and clear both
 * reset every cell to a plain blank.
 */
#include "platform/uikit/terminal/TextCanvas.h"

#include <algorithm>

namespace platform {

void TextCanvas::resize(int width, int height) {
  // Negative sizes clamp to zero, giving an empty grid; the old contents are discarded, not
  // carried over.
  width_ = std::max(0, width);
  height_ = std::max(0, height);
  cells_.assign(static_cast<std::size_t>(width_ * height_), Cell{});
}

void TextCanvas::clear() {
  std::ranges::fill(cells_, Cell{});
}

std::u32string TextCanvas::decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The byte count comes from the lead byte: below 0x80 is one byte, 110xxxxx adds one, 1110xxxx
    // adds two, 11110xxx adds three, and anything else (a stray continuation byte, for example) is
    // -1.
    int extra = lead < 0x80           ? 0
                : (lead >> 5) == 0x6  ? 1
                : (lead >> 4) == 0xE  ? 2
                : (lead >> 3) == 0x1E ? 3
                                      : -1;
    // A multi-byte lead whose continuation bytes would run past the end becomes U+FFFD; for a
    // one-byte character the added 1 keeps this test from ever firing.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size() + (extra == 0 ? 1 : 0)) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    // Keeps the lead's payload bits; for "é" (0xC3 0xA9) extra is 1, giving 0xC3 & 0x1F = 0x03,
    // then (0x03 << 6) | 0x29 = 0xE9.
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    bool valid = true;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (next & 0x3F);
    }
    out.push_back(valid ? code : U'\uFFFD');
    // On a bad continuation only the lead byte is consumed, so the next byte is read again as a
    // possible lead.
    i += valid ? static_cast<std::size_t>(extra) + 1 : 1;
  }
  return out;
}

std::string TextCanvas::encode(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

int TextCanvas::put(int x, int y, std::string_view text, std::uint8_t attributes, int maxWidth) {
  if (y < 0 || y >= height_) return 0;
  int written = 0;
  for (const char32_t c : decode(text)) {
    // A negative maxWidth means no limit other than the canvas edge.
    if (maxWidth >= 0 && written >= maxWidth) break;
    const int column = x + written;
    if (column >= width_) break;
    // Columns left of the canvas are skipped but still counted, so the return value and maxWidth
    // measure the whole text, not only what became visible.
    if (column >= 0) {
      // Control characters are drawn as blanks so they cannot reach the real terminal.
      const bool control = c < 0x20 || c == 0x7F;
      cells_[static_cast<std::size_t>(y * width_ + column)] = {control ? U' ' : c, attributes};
    }
    ++written;
  }
  return written;
}

void TextCanvas::fill(int x, int y, int width, int height, char32_t character, std::uint8_t attributes) {
  for (int row = std::max(0, y); row < std::min(height_, y + height); ++row) {
    for (int column = std::max(0, x); column < std::min(width_, x + width); ++column) {
      cells_[static_cast<std::size_t>(row * width_ + column)] = {character, attributes};
    }
  }
}

void TextCanvas::addAttributes(int x, int y, int width, int height, std::uint8_t attributes) {
  for (int row = std::max(0, y); row < std::min(height_, y + height); ++row) {
    for (int column = std::max(0, x); column < std::min(width_, x + width); ++column) {
      cells_[static_cast<std::size_t>(row * width_ + column)].attributes |= attributes;
    }
  }
}

std::string TextCanvas::rowText(int y) const {
  std::string out;
  // at has no bounds check, so y must already be within 0 and height - 1.
  for (int x = 0; x < width_; ++x) out += encode(at(x, y).character);
  return out;
}

std::string TextCanvas::text() const {
  std::string out;
  for (int y = 0; y < height_; ++y) {
    auto row = rowText(y);
    // On an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, which empties
    // the row.
    row.erase(row.find_last_not_of(' ') + 1);
    out += row;
    if (y + 1 < height_) out += '\n';
  }
  return out;
}

}  // namespace platform
