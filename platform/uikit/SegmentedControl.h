#pragma once

#include <string>
#include <vector>

#include "platform/uikit/Control.h"

namespace platform {

// A row of segments, one selected; only the user's choice sends value-changed.
class SegmentedControl : public Control {
 public:
  static constexpr long kNoSegment = -1;

  explicit SegmentedControl(Passkey key, Rect frame = {}) : Control(key, frame) {}
  std::string kind() const override { return "segmented"; }

  std::size_t numberOfSegments() const { return titles_.size(); }
  std::string titleForSegmentAtIndex(std::size_t index) const;
  void setTitle(std::string title, std::size_t index);
  void insertSegmentWithTitle(std::string title, std::size_t index);
  void removeAllSegments();

  long selectedSegmentIndex() const { return selected_; }
  // Setting the index in code sends no event; an index out of range raises NSRangeException.
  void setSelectedSegmentIndex(long index);
  // The user picks a segment: it becomes selected and value-changed is sent when it differs.
  void userSelectSegment(long index);

 private:
  std::vector<std::string> titles_;
  long selected_ = kNoSegment;
};

}  // namespace platform
