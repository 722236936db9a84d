/*
 * Tests controls built on the responder classes from the shared fixture. It covers target-action
 * registration and dispatch by event mask, button titles by state, segmented controls, text
 * editing and first-responder handoff, the activity indicator and the refresh control. A small
 * Target responder exposes a "hit:" selector that counts its calls, and the tests compare those
 * counts to see which events dispatch an action.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/uikit/UIKitFixture.h"

namespace uikit_test {
namespace {

using ::testing::ElementsAre;

class Target : public Responder {
 public:
  explicit Target(Passkey key) : Responder(key) {
    // Registers "hit:" so that controls can invoke it by selector name.
    exposeSelector("hit:", [this] { ++hits; });
  }
  int hits = 0;
};

class ControlTest : public UIKitFixture {};

TEST_F(ControlTest, ATargetActionIsAddedOnceAndItsTargetHeldWeakly) {
  auto button = Responder::make<Button>();
  auto target = Responder::make<Target>();
  button->addTarget(target, "hit:", Control::kTouchUpInside);
  button->addTarget(target, "hit:", Control::kTouchUpInside);
  button->addTarget(target, "hit:", Control::kTouchDown);
  // Repeating the same target, selector and event keeps one entry. A different event mask is a
  // separate entry, so there are two.
  EXPECT_EQ(button->targetActionCount(), 2u);
  // Only the touch-up entry matches, so the target is hit once.
  button->sendActionsForControlEvents(Control::kTouchUpInside);
  EXPECT_EQ(target->hits, 1);

  std::weak_ptr<Target> weak = target;
  target.reset();
  // The button holds its target weakly, so dropping the test's reference frees it.
  EXPECT_TRUE(weak.expired());
  button->sendActionsForControlEvents(Control::kTouchUpInside | Control::kTouchDown);  // nobody left to hit
}

TEST_F(ControlTest, ButtonTitlesFallBackToTheNormalStateAndShowInTheTitleLabel) {
  auto button = Responder::make<Button>();
  button->setTitle("Like", Control::kNormal);
  button->setTitleColor(Color::grayColor(), Control::kNormal);
  // The highlighted state has no title of its own and falls back to the normal one.
  EXPECT_EQ(button->titleForState(Control::kHighlighted), "Like");
  EXPECT_EQ(button->titleLabel()->text(), "Like");
  EXPECT_EQ(button->titleLabel()->textColor(), Color::grayColor());
}

TEST_F(ControlTest, SettingTheSegmentInCodeSendsNothingButTheUsersChoiceDoes) {
  auto segmented = Responder::make<SegmentedControl>();
  segmented->insertSegmentWithTitle("A", 0);
  segmented->insertSegmentWithTitle("B", 1);
  auto target = Responder::make<Target>();
  segmented->addTarget(target, "hit:", Control::kValueChanged);
  // Setting the index in code sends no value-changed action.
  segmented->setSelectedSegmentIndex(1);
  EXPECT_EQ(target->hits, 0);
  segmented->userSelectSegment(1);
  // Picking the segment that is already selected changes nothing, so no action is sent.
  EXPECT_EQ(target->hits, 0);
  segmented->userSelectSegment(0);
  EXPECT_EQ(target->hits, 1);
  // With two segments, index 2 is out of range and raises.
  EXPECT_THROW(segmented->setSelectedSegmentIndex(2), Exception);
}

TEST_F(ControlTest, TheTextViewAsksBeforeEachEditAndEndsEditingOnResign) {
  auto home = show<HomeController>("home");
  home->performSegueWithIdentifier("homeToDetail", {});
  auto detail = std::dynamic_pointer_cast<DetailController>(home->presentedViewController());
  ASSERT_TRUE(detail);
  events().clear();
  detail->notes->userInsertText("Hi");
  detail->notes->userInsertText("\n");
  // Return is offered to the delegate, which ends editing and submits instead of inserting a
  // newline, so the text stays "Hi".
  EXPECT_THAT(events(), ElementsAre("begin", "should:Hi", "should:\n", "end", "submit:Hi"));
  EXPECT_EQ(detail->notes->text(), "Hi");
  EXPECT_FALSE(detail->notes->isFirstResponder());

  events().clear();
  detail->notes->setText("");
  detail->notes->becomeFirstResponder();
  detail->notes->resignFirstResponder();
  EXPECT_THAT(events(), ElementsAre("begin", "end"));
  // Resigning with empty text puts the placeholder prompt back as the text.
  EXPECT_EQ(detail->notes->text(), "Ask a question...");
}

TEST_F(ControlTest, OneTextInputEditsAtATime) {
  auto first = Responder::make<TextField>();
  auto second = Responder::make<TextField>();
  first->setSecureTextEntry(true);
  // Typing into a field makes it the editing field.
  EXPECT_TRUE(first->userInsertText("pw"));
  EXPECT_TRUE(first->isEditing());
  EXPECT_TRUE(second->becomeFirstResponder());
  // Only one input edits at a time, so the second field taking first responder ends the first
  // one's editing.
  EXPECT_FALSE(first->isEditing());
  // Deleting backward in an empty field reports false.
  EXPECT_TRUE(second->userDeleteBackward() == false);
  // Switching away keeps the first field's text.
  EXPECT_EQ(first->text(), "pw");
  second->userPressReturn();
  EXPECT_FALSE(second->isEditing());
}

TEST_F(ControlTest, ActivityIndicatorAndRefreshControl) {
  auto spinner = Responder::make<ActivityIndicatorView>(ActivityIndicatorView::Style::kGray);
  EXPECT_TRUE(spinner->isHidden());
  spinner->startAnimating();
  EXPECT_FALSE(spinner->isHidden());
  spinner->stopAnimating();
  EXPECT_TRUE(spinner->isHidden());

  auto refresh = Responder::make<RefreshControl>();
  auto target = Responder::make<Target>();
  refresh->addTarget(target, "hit:", Control::kValueChanged);
  refresh->userPullToRefresh();
  // A pull while still refreshing is ignored. Only after endRefreshing does a new pull send the
  // action again.
  refresh->userPullToRefresh();  // still refreshing
  EXPECT_EQ(target->hits, 1);
  refresh->endRefreshing();
  refresh->userPullToRefresh();
  EXPECT_EQ(target->hits, 2);
}

}  // namespace
}  // namespace uikit_test
