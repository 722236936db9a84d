#pragma once

namespace platformkit {

class PZContainerViewController;

// Told when the container leaves the screen, so that whoever showed a dialog in it can end the dialog.
class PZContainerViewControllerDelegate {
 public:
  virtual ~PZContainerViewControllerDelegate() = default;
  virtual void viewControllerDidDisappear(PZContainerViewController& /*controller*/, bool /*animated*/) {}
};

}  // namespace platformkit
