/*
 * Builds colours with every component clamped into 0 to 1 and compares them within a small
 * tolerance.
 */
#include "platform/uikit/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {
namespace {

double clamp(double component) {
  // For example, 1.5 becomes 1 and -0.2 becomes 0.
  return std::clamp(component, 0.0, 1.0);
}

// Components that went through different arithmetic (204/255 against 0.8) still name the same colour.
bool same(double a, double b) {
  return std::fabs(a - b) < 1e-6;
}

}  // namespace

Color::Color(double red, double green, double blue, double alpha)
    : red_(clamp(red)), green_(clamp(green)), blue_(clamp(blue)), alpha_(clamp(alpha)) {}

Color Color::colorWithRed(double red, double green, double blue, double alpha) {
  return Color(red, green, blue, alpha);
}

Color Color::colorWithWhite(double white, double alpha) {
  return Color(white, white, white, alpha);
}

Color Color::colorWithAlphaComponent(double alpha) const {
  // The new alpha goes through the constructor, so it is clamped like the other components.
  return Color(red_, green_, blue_, alpha);
}

bool Color::operator==(const Color& other) const {
  return same(red_, other.red_) && same(green_, other.green_) && same(blue_, other.blue_) &&
         same(alpha_, other.alpha_);
}

std::string Color::description() const {
  char text[96];
  // A grey prints one white value, taken from red, followed by alpha.
  if (isGrey()) {
    std::snprintf(text, sizeof text, "UIExtendedGrayColorSpace %g %g", red_, alpha_);
  } else {
    std::snprintf(text, sizeof text, "UIExtendedSRGBColorSpace %g %g %g %g", red_, green_, blue_, alpha_);
  }
  return text;
}

}  // namespace platform
