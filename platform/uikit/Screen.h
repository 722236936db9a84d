#pragma once

#include "platform/uikit/Geometry.h"

namespace platform {

// The device's screen: its bounds in points, which the terminal front end may change, and its scale
// (pixels per point).
class Screen {
 public:
  static Screen& mainScreen();
  Rect bounds() const { return bounds_; }
  void setBounds(Rect bounds) { bounds_ = bounds; }
  double scale() const { return scale_; }
  void setScale(double scale) { scale_ = scale; }

 private:
  Rect bounds_ = Rect::make(0, 0, 320, 568);
  double scale_ = 2.0;
};

}  // namespace platform
