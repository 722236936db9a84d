#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A virtual terminal screen: a grid of one-column characters with attributes, drawn into by the
// renderer and copied to the real terminal (or read back by tests and benchmarks).
class TextCanvas {
 public:
  enum Attribute : std::uint8_t { kPlain = 0, kBold = 1, kDim = 2, kReverse = 4, kUnderline = 8 };
  struct Cell {
    char32_t character = U' ';
    std::uint8_t attributes = kPlain;
    bool operator==(const Cell&) const = default;
  };

  TextCanvas(int width, int height) { resize(width, height); }

  int width() const { return width_; }
  int height() const { return height_; }
  void resize(int width, int height);
  void clear();

  // Writes UTF-8 text from (x, y), clipped to the canvas and to maxWidth columns when given; returns
  // the columns written.
  int put(int x, int y, std::string_view text, std::uint8_t attributes = kPlain, int maxWidth = -1);
  void fill(int x, int y, int width, int height, char32_t character, std::uint8_t attributes = kPlain);
  // Adds attributes to every cell of the area.
  void addAttributes(int x, int y, int width, int height, std::uint8_t attributes);

  const Cell& at(int x, int y) const { return cells_[static_cast<std::size_t>(y * width_ + x)]; }
  // A row as UTF-8 text, trailing blanks kept.
  std::string rowText(int y) const;
  // Every row, trailing blanks removed, joined by line feeds.
  std::string text() const;

  // Decodes UTF-8 into code points; malformed bytes become U+FFFD.
  static std::u32string decode(std::string_view text);
  static std::string encode(char32_t character);

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace platform
