/*
 * Maintains the view tree. Each view holds strong pointers to its subviews and a weak pointer to
 * its superview, and insert, remove and reorder keep both sides in step. A frame change that
 * resizes a view marks it for layout and resizes children that fill their superview.
 * layoutIfNeeded walks the tree top-down, running layoutSubviews where a view is marked, between
 * the owning controller's will-layout and did-layout callbacks. A gesture recognizer is kept on
 * one view at a time.
 */
#include "platform/uikit/View.h"

#include <algorithm>

#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/ViewController.h"

namespace platform {

void View::setFrame(Rect frame) {
  // A move that keeps the size leaves the layout flag and the children alone.
  const bool resized = frame.size != frame_.size;
  frame_ = frame;
  if (!resized) return;
  needsLayout_ = true;
  for (const auto& child : subviews_) {
    // Filling children take the new bounds, which can resize their own filling children in turn.
    if (child->fillsSuperview_) child->setFrame(bounds());
  }
}

void View::setFillsSuperview(bool fills) {
  fillsSuperview_ = fills;
  // Without a superview the flag is only stored; insertSubviewAtIndex applies it when the view is
  // added.
  if (auto parent = superview(); fills && parent) setFrame(parent->bounds());
}

void View::setCenter(Point center) {
  // Changes only the origin, so no layout is requested.
  frame_.origin = {center.x - frame_.size.width / 2, center.y - frame_.size.height / 2};
}

void View::addSubview(const std::shared_ptr<View>& view) {
  insertSubviewAtIndex(view, subviews_.size());
}

void View::insertSubviewAtIndex(const std::shared_ptr<View>& view, std::size_t index) {
  // Null views and the view itself are ignored.
  if (!view || view.get() == this) return;
  // A child already here is erased first so it is not listed twice; a view from another parent is
  // detached there first, which calls that parent's willRemoveSubview.
  if (view->superview().get() == this) {
    std::erase(subviews_, view);
  } else {
    view->removeFromSuperview();
  }
  // The index is clamped to the end: index 10 into 3 subviews inserts at 3.
  subviews_.insert(subviews_.begin() + static_cast<long>(std::min(index, subviews_.size())), view);
  view->superview_ = self<View>();
  if (view->fillsSuperview_) view->setFrame(bounds());
  view->didMoveToSuperview();
  needsLayout_ = true;
}

void View::removeFromSuperview() {
  auto parent = superview();
  if (!parent) return;
  auto me = self<View>();
  parent->willRemoveSubview(me);
  std::erase(parent->subviews_, me);
  superview_.reset();
  parent->needsLayout_ = true;
  didMoveToSuperview();
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  // Reinserting at the end makes the view the last subview; views that are not direct children are
  // ignored.
  if (view && view->superview().get() == this) insertSubviewAtIndex(view, subviews_.size());
}

bool View::isDescendantOfView(const View& view) const {
  // The walk starts at this view, so a view counts as its own descendant.
  for (const View* current = this; current; current = current->superview_.lock().get()) {
    if (current == &view) return true;
  }
  return false;
}

std::shared_ptr<View> View::viewWithTag(long tag) {
  // Depth-first with this view checked first; the first match in subview order wins.
  if (tag_ == tag) return self<View>();
  for (const auto& subview : subviews_) {
    if (auto found = subview->viewWithTag(tag)) return found;
  }
  return nullptr;
}

bool View::isHiddenInTree() const {
  for (const View* current = this; current; current = current->superview_.lock().get()) {
    if (current->hidden_) return true;
  }
  return false;
}

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  // A duplicate add is ignored, and detaching the recognizer from its previous view keeps it on
  // one view.
  if (!recognizer || std::ranges::find(gestures_, recognizer) != gestures_.end()) return;
  recognizer->removeFromView();
  gestures_.push_back(recognizer);
  recognizer->view_ = self<View>();
}

void View::removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  // view_ is cleared only if the recognizer was in this view's list.
  if (std::erase(gestures_, recognizer)) recognizer->view_.reset();
}

void View::layoutIfNeeded() {
  if (needsLayout_) {
    // Cleared before layoutSubviews, so a layout that marks this view again leaves the flag set
    // for the next pass.
    needsLayout_ = false;
    auto owner = owner_.lock();
    if (owner) owner->viewWillLayoutSubviews();
    layoutSubviews();
    if (owner) owner->viewDidLayoutSubviews();
  }
  // A copy: layout may add or remove subviews.
  const auto children = subviews_;
  // Children are visited even when this view did not need layout.
  for (const auto& child : children) child->layoutIfNeeded();
}

void View::sizeToFit() {
  // Asks sizeThatFits with a zero size and keeps the origin; no layout is requested.
  frame_.size = sizeThatFits({0, 0});
}

}  // namespace platform
