#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/Control.h"
#include "platform/uikit/Label.h"

namespace platform {

// A push button with a title and a title colour per control state, shown by its title label.
class Button : public Control {
 public:
  explicit Button(Passkey key, Rect frame = {}) : Control(key, frame) {}
  std::string kind() const override { return "button"; }

  // The normal state's value stands in for a state that has none.
  std::optional<std::string> titleForState(std::uint32_t state) const;
  void setTitle(std::optional<std::string> title, std::uint32_t state);
  std::optional<Color> titleColorForState(std::uint32_t state) const;
  void setTitleColor(std::optional<Color> color, std::uint32_t state);
  std::optional<std::string> currentTitle() const;

  const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }

 protected:
  void didMake() override;

 private:
  void refreshTitleLabel();

  std::map<std::uint32_t, std::string> titles_;
  std::map<std::uint32_t, Color> titleColors_;
  std::shared_ptr<Label> titleLabel_;
};

}  // namespace platform
