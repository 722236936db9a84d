/*
 * Embeds one child controller so that its view fills the container, and forwards the container's
 * disappearance to a weakly held delegate.
 */
#include "platformkit/bridge/PZContainerViewController.h"

#include "platform/uikit/View.h"

namespace platformkit {

void PZContainerViewController::displayChildController(
    const std::shared_ptr<platform::ViewController>& child) {
  if (!child) return;
  addChildViewController(child);
  const auto container = view();
  const auto childView = child->view();
  // The frame is matched before the view is added, so it appears at full size at once.
  childView->setFrame(container->frame());
  container->addSubview(childView);
  // Pinned to the container's edges: it keeps the container's size from now on.
  childView->setFillsSuperview(true);
  child->didMoveToParentViewController(self<platform::ViewController>());
}

void PZContainerViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // A delegate that has been destroyed is skipped.
  if (const auto delegate = delegate_.lock()) delegate->viewControllerDidDisappear(*this, animated);
}

}  // namespace platformkit
