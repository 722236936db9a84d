/*
 * Keeps per-state titles and title colours in maps and copies the current title into the title
 * label after every change.
 */
#include "platform/uikit/Button.h"

namespace platform {

void Button::didMake() {
  Control::didMake();
  // titleLabel_ is set only here, and refreshTitleLabel dereferences it, so setters need didMake
  // to have run.
  titleLabel_ = make<Label>();
  addSubview(titleLabel_);
}

std::optional<std::string> Button::titleForState(std::uint32_t state) const {
  // An exact match on the state value wins; kDisabled with no disabled title falls back to the
  // kNormal entry.
  if (auto found = titles_.find(state); found != titles_.end()) return found->second;
  if (auto normal = titles_.find(kNormal); normal != titles_.end()) return normal->second;
  return std::nullopt;
}

void Button::setTitle(std::optional<std::string> title, std::uint32_t state) {
  if (title) {
    titles_[state] = std::move(*title);
  } else {
    titles_.erase(state);
  }
  refreshTitleLabel();
}

std::optional<Color> Button::titleColorForState(std::uint32_t state) const {
  if (auto found = titleColors_.find(state); found != titleColors_.end()) return found->second;
  if (auto normal = titleColors_.find(kNormal); normal != titleColors_.end()) return normal->second;
  return std::nullopt;
}

void Button::setTitleColor(std::optional<Color> color, std::uint32_t state) {
  if (color) {
    titleColors_[state] = *color;
  } else {
    titleColors_.erase(state);
  }
  refreshTitleLabel();
}

std::optional<std::string> Button::currentTitle() const {
  // Only enabled versus disabled is consulted; the selected and highlighted flags do not change
  // the title.
  return titleForState(isEnabled() ? kNormal : kDisabled);
}

void Button::refreshTitleLabel() {
  titleLabel_->setText(currentTitle());
  // The label takes the normal state's colour only; with none set it keeps whatever colour it had.
  if (auto color = titleColorForState(kNormal)) titleLabel_->setTextColor(color);
}

}  // namespace platform
