/*
 * Declares an alert action: a title, a style, an enabled flag and a handler that only
 * AlertController, as a friend, can reach and run.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Object.h"

namespace platform {

// A button of an alert: title, style and the handler run once the alert is gone.
class AlertAction : public Object, public std::enable_shared_from_this<AlertAction> {
  // Private, so actions are made only through actionWithTitle.
  struct Token {};

 public:
  enum class Style : long { kDefault = 0, kCancel = 1, kDestructive = 2 };
  using Handler = std::function<void(const std::shared_ptr<AlertAction>&)>;

  static std::shared_ptr<AlertAction> actionWithTitle(std::string title, Style style, Handler handler);
  AlertAction(Token, std::string title, Style style, Handler handler)
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}

  const std::string& title() const { return title_; }
  Style style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  // A disabled action is ignored when tapped.
  void setEnabled(bool enabled) { enabled_ = enabled; }

 private:
  friend class AlertController;
  std::string title_;
  Style style_;
  bool enabled_ = true;
  // May be empty, and the controller then runs nothing.
  Handler handler_;
};

}  // namespace platform
