/*
 * Builds an alert whose constructor sets the title and full-screen-over presentation. Actions and
 * text fields are kept in the order added, and a tap dismisses the alert before running the tapped
 * action's handler. At most one cancel action is allowed, and text fields only in the alert style;
 * breaking either rule raises an exception.
 */
#include "platform/uikit/AlertController.h"

#include <algorithm>

namespace platform {

AlertController::AlertController(Passkey key, std::optional<std::string> title,
                                 std::optional<std::string> message, Style style)
    : ViewController(key), message_(std::move(message)), style_(style) {
  setTitle(std::move(title));
  setModalPresentationStyle(ModalPresentationStyle::kOverFullScreen);
}

std::shared_ptr<AlertController> AlertController::alertControllerWithTitle(std::optional<std::string> title,
                                                                           std::optional<std::string> message,
                                                                           Style style) {
  return make<AlertController>(std::move(title), std::move(message), style);
}

void AlertController::addAction(const std::shared_ptr<AlertAction>& action) {
  // A null action is ignored without raising.
  if (!action) return;
  if (action->style() == AlertAction::Style::kCancel && cancelAction()) {
    Exception::raise(Exception::kInternalInconsistency,
                     "UIAlertController can only have one action with a style of UIAlertActionStyleCancel");
  }
  actions_.push_back(action);
}

void AlertController::addTextFieldWithConfigurationHandler(
    const std::function<void(TextField&)>& configuration) {
  if (style_ != Style::kAlert) {
    Exception::raise(Exception::kInvalidArgument,
                     "Text fields can only be added to an alert controller of style "
                     "UIAlertControllerStyleAlert");
  }
  // Each field is 240 by 24 at the origin. It joins the alert's view before the configuration
  // runs, so the handler sees it in place.
  auto field = make<TextField>(Rect::make(0, 0, 240, 24));
  textFields_.push_back(field);
  view()->addSubview(field);
  if (configuration) configuration(*field);
}

std::shared_ptr<AlertAction> AlertController::cancelAction() const {
  for (const auto& action : actions_) {
    if (action->style() == AlertAction::Style::kCancel) return action;
  }
  return nullptr;
}

void AlertController::userTapAction(const std::shared_ptr<AlertAction>& action) {
  // A tap on a null action, a disabled one, or one not added to this alert does nothing.
  if (!action || !action->isEnabled() || std::ranges::find(actions_, action) == actions_.end()) return;
  auto keep = self<AlertController>();
  // Any text input that is first responder gives it up before dismissal.
  if (auto field = TextInput::current(); field && field->isFirstResponder()) field->resignFirstResponder();
  // The handler runs in the dismissal's completion, after the alert is gone. The block holds the
  // action, not the alert.
  dismissViewControllerAnimated(true, [action] {
    if (action->handler_) action->handler_(action);
  });
}

void AlertController::userTapActionTitled(const std::string& title) {
  for (const auto& action : actions_) {
    // When titles repeat, the first action with that title is tapped.
    if (action->title() == title) return userTapAction(action);
  }
  Exception::raise(Exception::kInvalidArgument, "the alert has no action titled '" + title + "'");
}

}  // namespace platform
