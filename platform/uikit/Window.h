#pragma once

#include <memory>

#include "platform/uikit/View.h"

namespace platform {

class ViewController;

// The application's window: shows its root controller's view, and what that controller presents.
class Window : public View {
 public:
  explicit Window(Passkey key, Rect frame) : View(key, frame) {}
  std::string kind() const override { return "window"; }

  // The window last made key and visible.
  static std::shared_ptr<Window> keyWindow();

  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  // Replaces the root: what the old root presented is dismissed, then the appearance moves over.
  void setRootViewController(const std::shared_ptr<ViewController>& controller);
  void makeKeyAndVisible();
  bool isKeyWindow() const { return keyWindow().get() == this; }
  // The controller on top: the root, or the last one presented over it.
  std::shared_ptr<ViewController> topViewController() const;

 private:
  std::shared_ptr<ViewController> root_;
  bool visible_ = false;
};

}  // namespace platform
