#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/Responder.h"
#include "platform/uikit/View.h"

namespace platform {

class Storyboard;
class StoryboardSegue;

// Owns a view tree and its life cycle: load, appearance (forwarded to children), child controllers,
// presenting and dismissing, editing, and storyboard segues.
class ViewController : public Responder {
 public:
  enum class ModalPresentationStyle { kFullScreen, kOverFullScreen };
  enum class StatusBarStyle : long { kDefault = 0, kLightContent = 1 };

  explicit ViewController(Passkey key) : Responder(key) {}

  // Loads the view on first use: loadView, then viewDidLoad.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void loadViewIfNeeded() { view(); }
  void setView(const std::shared_ptr<View>& view);

  // From the storyboard scene when there is one, else a plain view of the screen's size.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}

  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::kDefault; }

  std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
  const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
  // Calls willMoveToParentViewController on the child; the caller adds its view and calls didMove.
  void addChildViewController(const std::shared_ptr<ViewController>& child);
  // Calls didMoveToParentViewController(nullptr) after removing.
  void removeFromParentViewController();
  virtual void willMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}
  virtual void didMoveToParentViewController(const std::shared_ptr<ViewController>& /*parent*/) {}

  // Presents from the outermost parent. An alert (over full screen) leaves the presenter's appearance
  // alone, so dismissing it sends no appearance either. Presenting while presenting logs and does nothing.
  void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                             std::function<void()> completion = {});
  // Dismisses what this controller presents, or this controller when it was presented.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});
  std::shared_ptr<ViewController> presentedViewController() const;
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }
  ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style) { presentationStyle_ = style; }

  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);

  // An identifier the storyboard scene does not have raises NSInvalidArgumentException.
  void performSegueWithIdentifier(const std::string& identifier, const Value& sender);
  virtual void prepareForSegue(StoryboardSegue& /*segue*/, const Value& /*sender*/) {}
  // Asked before a segue that a control triggers; a refusal performs nothing.
  virtual bool shouldPerformSegueWithIdentifier(const std::string& /*identifier*/, const Value& /*sender*/) {
    return true;
  }
  std::shared_ptr<Storyboard> storyboard() const { return storyboard_; }
  const std::string& storyboardIdentifier() const { return sceneIdentifier_; }

  // Appearance as the platform forwards it: own callback first, then the children's.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  bool isVisible() const { return appearance_ == Appearance::kAppeared; }

  // Objects the storyboard made for this controller that nothing else holds (segue triggers, gestures).
  void retainStoryboardObject(std::shared_ptr<Object> object) {
    storyboardObjects_.push_back(std::move(object));
  }

 private:
  friend class Storyboard;
  enum class Appearance { kDisappeared, kAppearing, kAppeared, kDisappearing };

  std::shared_ptr<ViewController> outermost();

  std::shared_ptr<View> view_;
  std::optional<std::string> title_;
  std::weak_ptr<ViewController> parent_;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::kFullScreen;
  bool editing_ = false;
  bool loadingView_ = false;
  Appearance appearance_ = Appearance::kDisappeared;
  bool animatedTransition_ = false;
  std::shared_ptr<Storyboard> storyboard_;
  std::string sceneIdentifier_;
  std::vector<std::shared_ptr<Object>> storyboardObjects_;
};

}  // namespace platform
