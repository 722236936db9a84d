#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/Color.h"
#include "platform/uikit/Geometry.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/Responder.h"

namespace platform {

class GestureRecognizer;
class ViewController;

// A rectangle in the view tree: frame, visibility, colours, layer values, subviews and gestures.
class View : public Responder {
 public:
  explicit View(Passkey key, Rect frame = {}) : Responder(key), frame_(frame) {}

  // What the storyboard and the renderer call this kind of view.
  virtual std::string kind() const { return "view"; }

  Rect frame() const { return frame_; }
  void setFrame(Rect frame);
  Rect bounds() const { return {{0, 0}, frame_.size}; }
  Point center() const { return {frame_.midX(), frame_.midY()}; }
  void setCenter(Point center);

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  double alpha() const { return alpha_; }
  void setAlpha(double alpha) { alpha_ = alpha; }
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; }
  long tag() const { return tag_; }
  void setTag(long tag) { tag_ = tag; }
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  // Follows its superview's size, filling it (the storyboard's default for a view given no frame).
  bool fillsSuperview() const { return fillsSuperview_; }
  void setFillsSuperview(bool fills);
  bool clipsToBounds() const { return layer_.masksToBounds(); }
  void setClipsToBounds(bool clips) { layer_.setMasksToBounds(clips); }
  Layer& layer() { return layer_; }
  const Layer& layer() const { return layer_; }

  std::shared_ptr<View> superview() const { return superview_.lock(); }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // Adding a view that has a superview moves it.
  void addSubview(const std::shared_ptr<View>& view);
  void insertSubviewAtIndex(const std::shared_ptr<View>& view, std::size_t index);
  void removeFromSuperview();
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  bool isDescendantOfView(const View& view) const;
  std::shared_ptr<View> viewWithTag(long tag);
  // Hidden itself or below a hidden view.
  bool isHiddenInTree() const;

  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  void removeGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestures_; }

  // The controller whose root view this is, if any.
  std::shared_ptr<ViewController> owningViewController() const { return owner_.lock(); }

  void setNeedsLayout() { needsLayout_ = true; }
  bool needsLayout() const { return needsLayout_; }
  // Lays out this view when marked, then its subviews.
  void layoutIfNeeded();
  virtual void layoutSubviews() {}
  virtual Size sizeThatFits(Size) const { return frame_.size; }
  void sizeToFit();

 protected:
  virtual void didMoveToSuperview() {}
  virtual void willRemoveSubview(const std::shared_ptr<View>&) {}

 private:
  friend class ViewController;
  friend class TableView;

  Rect frame_;
  bool hidden_ = false;
  double alpha_ = 1;
  std::optional<Color> backgroundColor_;
  long tag_ = 0;
  bool userInteractionEnabled_ = true;
  bool needsLayout_ = true;
  bool fillsSuperview_ = false;
  Layer layer_;
  std::weak_ptr<View> superview_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::vector<std::shared_ptr<GestureRecognizer>> gestures_;
  std::weak_ptr<ViewController> owner_;
};

}  // namespace platform
