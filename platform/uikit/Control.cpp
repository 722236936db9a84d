/*
 * Keeps a list of target-action entries with event masks. sendActionsForControlEvents delivers
 * each matching action to the entry's weakly held target, or, for entries added without a target,
 * to the first responding controller found by walking up the view tree.
 */
#include "platform/uikit/Control.h"

#include "platform/uikit/ViewController.h"

namespace platform {

void Control::addTarget(const std::shared_ptr<Responder>& target, std::string action, std::uint32_t events) {
  for (auto& entry : targets_) {
    // anyTarget is compared too, so a null target matches only other null-target entries; events
    // must be equal exactly, so the same action with another mask is added again.
    if (entry.anyTarget == !target && entry.target.lock() == target && entry.action == action &&
        entry.events == events) {
      return;
    }
  }
  targets_.push_back({!target, target, std::move(action), events});
}

void Control::removeTarget(const std::shared_ptr<Responder>& target, const std::string& action,
                           std::uint32_t events) {
  std::erase_if(targets_, [&](const TargetAction& entry) {
    // Unlike addTarget, this matches overlapping event bits; an empty target or action matches
    // any, so kAllEvents with both empty drops every entry.
    return (!target || entry.target.lock() == target) && (action.empty() || entry.action == action) &&
           (entry.events & events) != 0;
  });
}

std::vector<std::string> Control::actionsForTarget(const std::shared_ptr<Responder>& target,
                                                   std::uint32_t events) const {
  std::vector<std::string> actions;
  for (const auto& entry : targets_) {
    // A null target matches entries added without one and also entries whose target has gone,
    // since both lock to null.
    if ((entry.events & events) && entry.target.lock() == target) actions.push_back(entry.action);
  }
  return actions;
}

std::shared_ptr<Responder> Control::responderFor(const std::string& action) const {
  // Starts at the superview; for each view it tries the owning controller and that controller's
  // parents before moving up to the next view.
  for (auto view = superview(); view; view = view->superview()) {
    for (auto controller = view->owningViewController(); controller;
         controller = controller->parentViewController()) {
      if (controller->respondsToSelector(action)) return controller;
    }
  }
  return nullptr;
}

void Control::sendActionsForControlEvents(std::uint32_t events) {
  // A copy: an action may change this control's targets, or release the control.
  const auto targets = targets_;
  // The strong self keeps the control alive through the loop and is passed as the action's
  // argument.
  auto me = self<Control>();
  for (const auto& entry : targets) {
    if (!(entry.events & events)) continue;
    auto target = entry.anyTarget ? responderFor(entry.action) : entry.target.lock();
    if (target) target->performSelector(entry.action, Value(me));
  }
}

}  // namespace platform
