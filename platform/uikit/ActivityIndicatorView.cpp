/*
 * Sizes the indicator by style, 37 points square for the large style and 20 otherwise, and ties
 * its hidden state to animating while hidesWhenStopped is on.
 */
#include "platform/uikit/ActivityIndicatorView.h"

namespace platform {

ActivityIndicatorView::ActivityIndicatorView(Passkey key, Style style)
    : View(key,
           Rect::make(0, 0, style == Style::kWhiteLarge ? 37 : 20, style == Style::kWhiteLarge ? 37 : 20)),
      style_(style) {
  // Starts hidden, matching a stopped indicator with hidesWhenStopped on by default.
  setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  if (hidesWhenStopped_) setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  // Turning hiding off leaves the current visibility as it is.
  if (hides && !animating_) setHidden(true);
}

}  // namespace platform
