#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/AlertAction.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/ViewController.h"

namespace platform {

// A modal alert with a title, a message, actions and text fields; shown over its presenter, whose
// appearance it leaves alone.
class AlertController : public ViewController {
 public:
  enum class Style : long { kActionSheet = 0, kAlert = 1 };

  AlertController(Passkey key, std::optional<std::string> title, std::optional<std::string> message,
                  Style style);
  static std::shared_ptr<AlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                   std::optional<std::string> message,
                                                                   Style style);

  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::optional<std::string> message) { message_ = std::move(message); }
  Style preferredStyle() const { return style_; }

  // A second cancel action raises NSInternalInconsistencyException, as on the platform.
  void addAction(const std::shared_ptr<AlertAction>& action);
  const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
  void addTextFieldWithConfigurationHandler(const std::function<void(TextField&)>& configuration);
  const std::vector<std::shared_ptr<TextField>>& textFields() const { return textFields_; }
  std::shared_ptr<AlertAction> cancelAction() const;

  // The user taps an action: the alert is dismissed, then the action's handler runs (and may present).
  void userTapAction(const std::shared_ptr<AlertAction>& action);
  // By title; an unknown title raises NSInvalidArgumentException.
  void userTapActionTitled(const std::string& title);

 private:
  std::optional<std::string> message_;
  Style style_;
  std::vector<std::shared_ptr<AlertAction>> actions_;
  std::vector<std::shared_ptr<TextField>> textFields_;
};

}  // namespace platform
