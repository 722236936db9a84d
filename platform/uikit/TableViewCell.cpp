/*
 * Builds a cell's subview tree once and lays it out on each layout pass. didMake creates the
 * content view and the labels, setAccessoryView swaps the trailing view and asks for layout, and
 * layoutSubviews divides the bounds between the accessory, the content view and the labels inside
 * it. Whether a detail label exists is fixed at creation by the style, and layout branches on
 * that.
 */
#include "platform/uikit/TableViewCell.h"

namespace platform {

void TableViewCell::didMake() {
  View::didMake();
  contentView_ = make<View>(bounds());
  addSubview(contentView_);
  textLabel_ = make<Label>();
  contentView_->addSubview(textLabel_);
  // Only kValue1, kValue2 and kSubtitle get a detail label; kDefault leaves it null, which
  // layoutSubviews checks.
  if (cellStyle_ != Style::kDefault) {
    detailTextLabel_ = make<Label>();
    contentView_->addSubview(detailTextLabel_);
  }
}

void TableViewCell::setAccessoryView(std::shared_ptr<View> view) {
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(view);
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

void TableViewCell::setSelected(bool selected, bool /*animated*/) {
  selected_ = selected;
}

void TableViewCell::layoutSubviews() {
  const auto box = bounds();
  // The accessory takes its own width plus a 15-point right margin; a 320-wide cell with a 24-wide
  // accessory leaves content 320 - 39 = 281 wide, and the accessory sits at x = 320 - 24 - 15 =
  // 281.
  const double accessoryWidth = accessoryView_ ? accessoryView_->frame().width() + 15 : 0;
  contentView_->setFrame(Rect::make(0, 0, box.width() - accessoryWidth, box.height()));
  if (accessoryView_) {
    auto frame = accessoryView_->frame();
    frame.origin = {box.width() - frame.width() - 15, (box.height() - frame.height()) / 2};
    accessoryView_->setFrame(frame);
  }
  const auto content = contentView_->bounds();
  // 15 points of inset on each side; content 30 or narrower gives the labels zero width instead of
  // a negative one.
  const double width = content.width() > 30 ? content.width() - 30 : 0;
  if (!detailTextLabel_) {
    textLabel_->setFrame(Rect::make(15, 0, width, content.height()));
  } else if (cellStyle_ == Style::kSubtitle) {
    textLabel_->setFrame(Rect::make(15, 0, width, content.height() / 2));
    detailTextLabel_->setFrame(Rect::make(15, content.height() / 2, width, content.height() / 2));
  } else {
    // The value styles split the width into two halves side by side, where the subtitle style
    // stacks the labels in two rows.
    textLabel_->setFrame(Rect::make(15, 0, width / 2, content.height()));
    detailTextLabel_->setFrame(Rect::make(15 + width / 2, 0, width / 2, content.height()));
  }
}

}  // namespace platform
