#pragma once

#include <memory>

#include "platform/uikit/ViewController.h"
#include "platformkit/bridge/PZContainerViewControllerDelegate.h"

namespace platformkit {

// A plain controller that shows one child filling its view, and tells its delegate when it disappears.
class PZContainerViewController : public platform::ViewController {
 public:
  explicit PZContainerViewController(Passkey key) : ViewController(key) {}

  std::shared_ptr<PZContainerViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<PZContainerViewControllerDelegate>& delegate) {
    delegate_ = delegate;
  }

  void displayChildController(const std::shared_ptr<platform::ViewController>& child);
  void viewDidDisappear(bool animated) override;

 private:
  std::weak_ptr<PZContainerViewControllerDelegate> delegate_;
};

}  // namespace platformkit
