/*
 * Declares the colour value type. Every factory goes through the private clamping constructor; the
 * default constructor gives all zero components, a transparent black.
 */
#pragma once

#include <string>

namespace platform {

// A colour as a value: grey forms (white, alpha) and RGB forms compare equal when their components do.
class Color {
 public:
  Color() = default;
  static Color colorWithRed(double red, double green, double blue, double alpha);
  static Color colorWithWhite(double white, double alpha);
  static Color blackColor() { return colorWithWhite(0, 1); }
  static Color whiteColor() { return colorWithWhite(1, 1); }
  static Color clearColor() { return colorWithWhite(0, 0); }
  // The named greys use thirds, so lightGray is 2/3 white and darkGray 1/3.
  static Color lightGrayColor() { return colorWithWhite(2.0 / 3.0, 1); }
  static Color grayColor() { return colorWithWhite(0.5, 1); }
  static Color darkGrayColor() { return colorWithWhite(1.0 / 3.0, 1); }
  static Color redColor() { return colorWithRed(1, 0, 0, 1); }
  static Color greenColor() { return colorWithRed(0, 1, 0, 1); }
  static Color blueColor() { return colorWithRed(0, 0, 1, 1); }

  Color colorWithAlphaComponent(double alpha) const;

  double red() const { return red_; }
  double green() const { return green_; }
  double blue() const { return blue_; }
  double alpha() const { return alpha_; }
  // This comparison is exact, unlike operator==; a colour from colorWithWhite always passes
  // because all three components hold the same clamped value.
  bool isGrey() const { return red_ == green_ && green_ == blue_; }

  bool operator==(const Color& other) const;
  std::string description() const;

 private:
  Color(double red, double green, double blue, double alpha);

  double red_ = 0;
  double green_ = 0;
  double blue_ = 0;
  double alpha_ = 0;
};

}  // namespace platform
