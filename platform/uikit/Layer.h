/*
 * Declares a layer's border, corner and clipping values as plain stored settings.
 */
#pragma once

#include <optional>

#include "platform/uikit/Color.h"

namespace platform {

// The drawing values a view's layer carries: border, corners and clipping.
class Layer {
 public:
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width) { borderWidth_ = width; }
  std::optional<Color> borderColor() const { return borderColor_; }
  void setBorderColor(std::optional<Color> color) { borderColor_ = color; }
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius) { cornerRadius_ = radius; }
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool masks) { masksToBounds_ = masks; }

 private:
  double borderWidth_ = 0;
  // The border colour starts black while the width starts at zero, so a black border needs only a
  // width.
  std::optional<Color> borderColor_ = Color::blackColor();
  double cornerRadius_ = 0;
  // Clipping to bounds is off by default.
  bool masksToBounds_ = false;
};

}  // namespace platform
