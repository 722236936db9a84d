/*
 * Declares a text view whose text, colours, line count and shadow are stored exactly as given;
 * only sizeThatFits derives anything from them.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/uikit/View.h"

namespace platform {

// A line (or lines) of read-only text.
class Label : public View {
 public:
  explicit Label(Passkey key, Rect frame = {}) : View(key, frame) {}
  std::string kind() const override { return "label"; }

  const std::optional<std::string>& text() const { return text_; }
  void setText(std::optional<std::string> text) { text_ = std::move(text); }
  std::optional<Color> textColor() const { return textColor_; }
  void setTextColor(std::optional<Color> color) { textColor_ = color; }
  long numberOfLines() const { return numberOfLines_; }
  void setNumberOfLines(long lines) { numberOfLines_ = lines; }
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size offset) { shadowOffset_ = offset; }
  std::optional<Color> shadowColor() const { return shadowColor_; }
  void setShadowColor(std::optional<Color> color) { shadowColor_ = color; }

  // Each character counts as one terminal cell of 8 by 20 points.
  Size sizeThatFits(Size) const override;

 private:
  // No text and empty text both size to zero.
  std::optional<std::string> text_;
  // Black text by default; an empty optional means no colour is set.
  std::optional<Color> textColor_ = Color::blackColor();
  // One line by default; the value is stored without any range check.
  long numberOfLines_ = 1;
  // By default the shadow offset is one point up, and there is no shadow colour.
  Size shadowOffset_{0, -1};
  std::optional<Color> shadowColor_;
};

}  // namespace platform
