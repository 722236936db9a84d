#pragma once

#include "platform/uikit/Geometry.h"

namespace platform {

// The device's screen: its bounds in points, which the terminal front end may change.
class Screen {
 public:
  static Screen& mainScreen();
  Rect bounds() const { return bounds_; }
  void setBounds(Rect bounds) { bounds_ = bounds; }

 private:
  Rect bounds_ = Rect::make(0, 0, 320, 568);
};

}  // namespace platform
