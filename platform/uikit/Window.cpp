/*
 * Keeps one process-wide weak pointer to the key window and swaps a window's root controller. The
 * old root's presentations are dismissed without animation and its view is removed. The new root's
 * view is sized to the window's bounds. On a visible window, both disappear and appear are begun
 * before either is ended.
 */
#include "platform/uikit/Window.h"

#include "platform/uikit/ViewController.h"

namespace platform {
namespace {

std::weak_ptr<Window>& key() {
  // Weak, so a destroyed window stops being key instead of being kept alive.
  static std::weak_ptr<Window> window;
  return window;
}

}  // namespace

std::shared_ptr<Window> Window::keyWindow() {
  return key().lock();
}

void Window::setRootViewController(const std::shared_ptr<ViewController>& controller) {
  if (controller == root_) return;
  auto old = root_;
  if (old) {
    if (old->presentedViewController()) old->dismissViewControllerAnimated(false);
    if (visible_) old->beginAppearanceTransition(false, false);
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
  }
  root_ = controller;
  if (root_) {
    auto view = root_->view();
    view->setFrame(bounds());
    addSubview(view);
    if (visible_) root_->beginAppearanceTransition(true, false);
  }
  // Ends run after both begins, so the old root's did-disappear comes after the new root's
  // will-appear.
  if (old && visible_) old->endAppearanceTransition();
  if (root_ && visible_) root_->endAppearanceTransition();
}

void Window::makeKeyAndVisible() {
  key() = self<Window>();
  // Becoming key happens on every call; the appearance is sent only the first time.
  if (visible_) return;
  visible_ = true;
  setHidden(false);
  if (root_) {
    root_->beginAppearanceTransition(true, false);
    root_->endAppearanceTransition();
  }
  layoutIfNeeded();
}

std::shared_ptr<ViewController> Window::topViewController() const {
  auto top = root_;
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

}  // namespace platform
