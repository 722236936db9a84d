/*
 * Carries a controller through its life. The view is made on first request and linked back to the
 * controller, and child controllers hang off a weak parent link. A presentation is stored on the
 * outermost parent's presented_ slot, with a weak link back from the presented controller.
 * Appearance callbacks run as begin/end pairs that also recurse into the children. Presenting and
 * dismissing drive those pairs on both sides, and skip the presenter's own pair when the style is
 * over full screen. Segues go to the storyboard the controller came from.
 */
#include "platform/uikit/ViewController.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/Storyboard.h"

namespace platform {

std::shared_ptr<View> ViewController::view() {
  // loadingView_ stops re-entry: if loadView, or something it triggers, calls view() again, that
  // call returns the still-null view_ instead of starting a second load. keep holds a strong
  // reference to this controller while its overridable load runs.
  if (!view_ && !loadingView_) {
    loadingView_ = true;
    auto keep = self<ViewController>();
    try {
      loadView();
    } catch (...) {
      // A view that failed to load is tried again on the next use rather than left half made.
      loadingView_ = false;
      // Clears any half-set view, so isViewLoaded stays false and the next call to view() tries
      // the whole load again.
      setView(nullptr);
      throw;
    }
    // Even a loadView override that sets no view leaves a screen-sized plain view, so a view()
    // that returns normally never returns null.
    if (!view_) setView(make<View>(Screen::mainScreen().bounds()));
    loadingView_ = false;
    // Runs after loadingView_ is cleared, so viewDidLoad can call view() and get the loaded view
    // instead of null.
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(const std::shared_ptr<View>& view) {
  // Only the current view keeps a (weak) link back to this controller; the old view loses its link
  // before the swap.
  if (view_) view_->owner_.reset();
  view_ = view;
  if (view_) view_->owner_ = self<ViewController>();
}

void ViewController::loadView() {
  if (storyboard_) {
    storyboard_->loadView(*this);
    return;
  }
  setView(make<View>(Screen::mainScreen().bounds()));
}

// Null, this controller itself and an existing child are ignored. A child of another parent is
// first detached from it, which sends it didMove(nullptr), and is then told willMove and appended.
// The parent keeps the strong reference and the child keeps a weak one.
void ViewController::addChildViewController(const std::shared_ptr<ViewController>& child) {
  if (!child || child.get() == this) return;
  if (child->parentViewController().get() == this) return;
  child->removeFromParentViewController();
  child->willMoveToParentViewController(self<ViewController>());
  children_.push_back(child);
  child->parent_ = self<ViewController>();
}

void ViewController::removeFromParentViewController() {
  auto parent = parentViewController();
  if (!parent) return;
  // me keeps this controller alive while the parent drops its reference, because children_ may
  // have held the last strong one. std::erase removes every copy of the pointer.
  auto me = self<ViewController>();
  std::erase(parent->children_, me);
  parent_.reset();
  didMoveToParentViewController(nullptr);
}

std::shared_ptr<ViewController> ViewController::outermost() {
  auto current = self<ViewController>();
  while (auto parent = current->parentViewController()) current = parent;
  return current;
}

std::shared_ptr<ViewController> ViewController::presentedViewController() const {
  const ViewController* current = this;
  while (auto parent = current->parent_.lock()) current = parent.get();
  return current->presented_;
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
  // The presentation always hangs on the top parent, whichever child asked for it.
  auto host = outermost();
  if (!controller) return;
  if (host->presented_) {
    log("Warning: Attempt to present " + controller->description() + " on " + host->description() +
        " which is already presenting " + host->presented_->description());
    return;
  }
  // The host owns the presented controller, and the back link is weak, so the pair forms no cycle.
  host->presented_ = controller;
  controller->presenting_ = host;
  // Loads the presented view if needed and sizes it to the screen before any of its appearance
  // callbacks run.
  controller->view()->setFrame(Screen::mainScreen().bounds());
  const bool fullScreen = controller->modalPresentationStyle() == ModalPresentationStyle::kFullScreen;
  // Full screen gives the order: host will-disappear, presented will-appear, presented did-appear,
  // host did-disappear. Over full screen gives only the presented pair. The completion runs at
  // once, and animated is only passed on.
  if (fullScreen) host->beginAppearanceTransition(false, animated);
  controller->beginAppearanceTransition(true, animated);
  controller->endAppearanceTransition();
  if (fullScreen) host->endAppearanceTransition();
  if (completion) completion();
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  auto host = outermost();
  std::shared_ptr<ViewController> target = host->presented_;
  // If the top parent presents nothing, it is treated as the presented one: its presenter becomes
  // the host and the target is that presenter's presented_. With no presenter either, only the
  // completion runs.
  if (!target) {
    auto presenter = host->presentingViewController();
    if (!presenter) {
      if (completion) completion();
      return;
    }
    host = presenter;
    target = host->presented_;
  }
  // Whatever the target presents goes with it, topmost first.
  std::vector<std::shared_ptr<ViewController>> chain;
  // For A presents B presents C, dismissing from A gives the chain B, C. It is walked C first,
  // then B, and each controller is unlinked from its presenter.
  for (auto current = target; current; current = current->presented_) chain.push_back(current);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto& controller = *it;
    auto presenter = controller->presentingViewController();
    const bool fullScreen = controller->modalPresentationStyle() == ModalPresentationStyle::kFullScreen;
    controller->beginAppearanceTransition(false, animated);
    // When a full-screen controller goes, its presenter's appear pair brackets the unlink. So in
    // the chain above, B gets will-appear and did-appear for C's removal before B's own disappear
    // pair.
    if (fullScreen && presenter) presenter->beginAppearanceTransition(true, animated);
    if (presenter) presenter->presented_.reset();
    controller->presenting_.reset();
    controller->endAppearanceTransition();
    if (fullScreen && presenter) presenter->endAppearanceTransition();
  }
  if (completion) completion();
}

void ViewController::setEditing(bool editing, bool /*animated*/) {
  // Only stores the flag; animated is ignored.
  editing_ = editing;
}

void ViewController::performSegueWithIdentifier(const std::string& identifier, const Value& sender) {
  // Without a storyboard, every identifier raises the same invalid-argument exception as an
  // unknown one.
  if (!storyboard_) {
    Exception::raise(Exception::kInvalidArgument,
                     "Receiver (" + description() + ") has no segue with identifier '" + identifier + "'");
  }
  storyboard_->performSegue(*this, identifier, sender);
}

void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  const auto target = appearing ? Appearance::kAppearing : Appearance::kDisappearing;
  // A transition already running or finished in the same direction does nothing, so a controller
  // reached both directly and through its parent gets one callback.
  const bool already =
      appearing ? appearance_ == Appearance::kAppeared || appearance_ == Appearance::kAppearing
                : appearance_ == Appearance::kDisappeared || appearance_ == Appearance::kDisappearing;
  if (already) return;
  auto keep = self<ViewController>();
  // The view is loaded before the will-callbacks so they can use it.
  loadViewIfNeeded();
  appearance_ = target;
  // Kept for the did-callback, because endAppearanceTransition takes no animated flag.
  animatedTransition_ = animated;
  if (appearing) {
    viewWillAppear(animated);
  } else {
    viewWillDisappear(animated);
  }
  // Iterates over a copy so a callback that adds or removes a child does not disturb the loop.
  const auto children = children_;
  for (const auto& child : children) child->beginAppearanceTransition(appearing, animated);
}

void ViewController::endAppearanceTransition() {
  // Without a matching begin there is nothing to finish, so no callback is sent.
  if (appearance_ != Appearance::kAppearing && appearance_ != Appearance::kDisappearing) return;
  auto keep = self<ViewController>();
  const bool appearing = appearance_ == Appearance::kAppearing;
  appearance_ = appearing ? Appearance::kAppeared : Appearance::kDisappeared;
  if (appearing) {
    viewDidAppear(animatedTransition_);
  } else {
    viewDidDisappear(animatedTransition_);
  }
  const auto children = children_;
  for (const auto& child : children) child->endAppearanceTransition();
}

}  // namespace platform
