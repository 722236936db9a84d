/*
 * Keeps segment titles and the selected index. Selecting in code checks the range and sends
 * nothing. Selecting by the user ignores invalid or repeated picks and notifies targets only on a
 * change.
 */
#include "platform/uikit/SegmentedControl.h"

#include <algorithm>

namespace platform {

std::string SegmentedControl::titleForSegmentAtIndex(std::size_t index) const {
  // An out-of-range index yields an empty title rather than raising.
  return index < titles_.size() ? titles_[index] : std::string();
}

void SegmentedControl::setTitle(std::string title, std::size_t index) {
  // An out-of-range index is ignored.
  if (index < titles_.size()) titles_[index] = std::move(title);
}

void SegmentedControl::insertSegmentWithTitle(std::string title, std::size_t index) {
  // An index past the end clamps to an append: with 2 titles, index 9 inserts at position 2.
  titles_.insert(titles_.begin() + static_cast<long>(std::min(index, titles_.size())), std::move(title));
}

void SegmentedControl::removeAllSegments() {
  titles_.clear();
  // Resetting the selection keeps it from pointing past the now-empty list.
  selected_ = kNoSegment;
}

void SegmentedControl::setSelectedSegmentIndex(long index) {
  // kNoSegment (-1) is accepted to clear the selection. With 3 segments the valid range is -1
  // through 2.
  if (index < kNoSegment || index >= static_cast<long>(titles_.size())) {
    Exception::raise(Exception::kRange, "selectedSegmentIndex (" + std::to_string(index) +
                                            ") beyond number of segments (" + std::to_string(titles_.size()) +
                                            ")");
  }
  selected_ = index;
}

void SegmentedControl::userSelectSegment(long index) {
  // A disabled control, an out-of-range index or the current segment sends nothing.
  if (!isEnabled() || index < 0 || index >= static_cast<long>(titles_.size()) || index == selected_) return;
  selected_ = index;
  sendActionsForControlEvents(kValueChanged);
}

}  // namespace platform
