#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/View.h"

namespace platform {

// A view that sends actions to targets for control events; targets are held weakly.
class Control : public View {
 public:
  // The platform's event bits.
  enum Event : std::uint32_t {
    kTouchDown = 1u << 0,
    kTouchUpInside = 1u << 6,
    kValueChanged = 1u << 12,
    kEditingDidBegin = 1u << 16,
    kEditingChanged = 1u << 17,
    kEditingDidEnd = 1u << 18,
    kEditingDidEndOnExit = 1u << 19,
    kAllEvents = 0xFFFFFFFFu,
  };
  // The platform's control states, used by the per-state button values.
  enum State : std::uint32_t { kNormal = 0, kHighlighted = 1, kDisabled = 2, kSelected = 4 };

  explicit Control(Passkey key, Rect frame = {}) : View(key, frame) {}
  std::string kind() const override { return "control"; }

  // The same target, action and events are added once; an empty target sends the action to the nearest
  // controller up the view tree that responds to it.
  void addTarget(const std::shared_ptr<Responder>& target, std::string action, std::uint32_t events);
  void removeTarget(const std::shared_ptr<Responder>& target, const std::string& action,
                    std::uint32_t events);
  std::size_t targetActionCount() const { return targets_.size(); }
  // The actions for the target and events, in the order added.
  std::vector<std::string> actionsForTarget(const std::shared_ptr<Responder>& target,
                                            std::uint32_t events) const;

  void sendActionsForControlEvents(std::uint32_t events);

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected) { selected_ = selected; }
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted) { highlighted_ = highlighted; }

 private:
  struct TargetAction {
    bool anyTarget = false;
    std::weak_ptr<Responder> target;
    std::string action;
    std::uint32_t events = 0;
  };
  std::shared_ptr<Responder> responderFor(const std::string& action) const;

  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  std::vector<TargetAction> targets_;
};

}  // namespace platform
