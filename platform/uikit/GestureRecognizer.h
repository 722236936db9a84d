#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/Responder.h"

namespace platform {

class View;

// Recognises a gesture on its view and sends its actions to weakly held targets; the tap is the one kind.
class GestureRecognizer : public Responder {
 public:
  explicit GestureRecognizer(Passkey key) : Responder(key) {}

  virtual std::string kind() const { return "tap"; }

  void addTarget(const std::shared_ptr<Responder>& target, std::string action);
  void removeTarget(const std::shared_ptr<Responder>& target, const std::string& action);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  std::shared_ptr<View> view() const { return view_.lock(); }

  // The gesture happened (a tap, a key standing for one): each live target gets its action with this
  // recognizer as argument. Does nothing when disabled or not on a view.
  void recognize();

 private:
  friend class View;
  void removeFromView();

  struct TargetAction {
    std::weak_ptr<Responder> target;
    std::string action;
  };
  bool enabled_ = true;
  std::weak_ptr<View> view_;
  std::vector<TargetAction> targets_;
};

}  // namespace platform
