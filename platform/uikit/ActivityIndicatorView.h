/*
 * Declares the activity indicator: a style plus animating and hidesWhenStopped flags, whose
 * setters show or hide the view.
 */
#pragma once

#include "platform/uikit/View.h"

namespace platform {

// The spinning working indicator; hidden while stopped when it hides when stopped.
class ActivityIndicatorView : public View {
 public:
  enum class Style : long { kWhiteLarge = 0, kWhite = 1, kGray = 2 };

  explicit ActivityIndicatorView(Passkey key, Style style = Style::kWhite);
  std::string kind() const override { return "activityIndicator"; }

  Style activityIndicatorViewStyle() const { return style_; }
  // Only the stored style changes; the frame keeps the size set from the construction style.
  void setActivityIndicatorViewStyle(Style style) { style_ = style; }
  void startAnimating();
  void stopAnimating();
  // Reports the flag that startAnimating and stopAnimating set.
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool hides);

 private:
  Style style_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};

}  // namespace platform
