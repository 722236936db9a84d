/*
 * Keeps weakly held target-action pairs for one recognizer and sends them all when recognize is
 * called.
 */
#include "platform/uikit/GestureRecognizer.h"

#include "platform/uikit/View.h"

namespace platform {

void GestureRecognizer::addTarget(const std::shared_ptr<Responder>& target, std::string action) {
  for (const auto& entry : targets_) {
    // A pair already present is not added again.
    if (entry.target.lock() == target && entry.action == action) return;
  }
  targets_.push_back({target, std::move(action)});
}

void GestureRecognizer::removeTarget(const std::shared_ptr<Responder>& target, const std::string& action) {
  std::erase_if(targets_, [&](const TargetAction& entry) {
    // An empty target or action acts as a wildcard, so a null target with an empty action empties
    // the list.
    return (!target || entry.target.lock() == target) && (action.empty() || entry.action == action);
  });
}

void GestureRecognizer::recognize() {
  if (!enabled_ || !view()) return;
  // The loop works on a copy, so an action that adds or removes targets does not disturb it;
  // targets that have gone are skipped.
  const auto targets = targets_;
  auto me = self<GestureRecognizer>();
  for (const auto& entry : targets) {
    if (auto target = entry.target.lock()) target->performSelector(entry.action, Value(me));
  }
}

void GestureRecognizer::removeFromView() {
  // Asks the view to drop this recognizer; when the view has gone there is nothing to do.
  if (auto view = view_.lock()) view->removeGestureRecognizer(self<GestureRecognizer>());
}

}  // namespace platform
