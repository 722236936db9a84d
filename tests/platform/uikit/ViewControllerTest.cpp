/*
 * Tests view controller behaviour with Recorder, a controller that logs its lifecycle callbacks,
 * its "note:" selector and its own destruction into events(). The tests cover the order of delayed
 * performs and how they keep the receiver alive, the exception for unknown selectors, and how
 * appearance callbacks reach child controllers across alert and full-screen presentations. They
 * also check that alert handlers run after dismissal and that colours compare as equal across grey
 * and RGB forms.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/dispatch/MainRunLoop.h"
#include "tests/platform/uikit/UIKitFixture.h"

namespace uikit_test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class Recorder : public ViewController {
 public:
  explicit Recorder(Passkey key, std::string name) : ViewController(key), name_(std::move(name)) {
    exposeSelector("note:",
                   [this](const Value& object) { events().push_back(name_ + ":" + object.description()); });
  }
  // Logging destruction shows exactly when the last owner, here the pending delayed performs, lets
  // go.
  ~Recorder() override { events().push_back(name_ + " gone"); }
  void viewDidLoad() override { events().push_back(name_ + ".load"); }
  void viewWillAppear(bool) override { events().push_back(name_ + ".willAppear"); }
  void viewDidAppear(bool) override { events().push_back(name_ + ".didAppear"); }
  void viewWillDisappear(bool) override { events().push_back(name_ + ".willDisappear"); }
  void viewDidDisappear(bool) override { events().push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
};

class ViewControllerTest : public UIKitFixture {};

TEST_F(ViewControllerTest, DelayedPerformsRunInTimeOrderFirstInFirstOutOnTiesAndHoldTheirReceiver) {
  {
    // Inside this block the local is the only owner in the test, so the receiver stays alive only
    // through the scheduled performs.
    auto receiver = Responder::make<Recorder>("r");
    receiver->performSelectorAfterDelay("note:", Value("late"), 0.08);
    receiver->performSelectorAfterDelay("note:", Value("first"), 0.02);
    receiver->performSelectorAfterDelay("note:", Value("second"), 0.02);
    // A zero delay still waits for the run loop, and performs with equal delays run in the order
    // they were scheduled.
    receiver->performSelectorAfterDelay("note:", Value("now"), 0);
  }
  // Nothing has run yet, because delayed performs fire only when the main run loop is pumped.
  EXPECT_TRUE(events().empty());
  // Five events means four notes plus "r gone", so the receiver is released only after its last
  // perform.
  ASSERT_TRUE(MainRunLoop::pumpUntil([] { return events().size() == 5; }, 2s));
  EXPECT_THAT(events(), ElementsAre("r:now", "r:first", "r:second", "r:late", "r gone"));
}

TEST_F(ViewControllerTest, AnUnknownSelectorRaises) {
  auto receiver = Responder::make<Recorder>("r");
  try {
    // "nothing:" was never exposed, so the lookup fails and raises an invalid-argument exception.
    receiver->performSelector("nothing:");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    EXPECT_THAT(e.reason(),
                testing::StartsWith("-[Recorder nothing:]: unrecognized selector sent to instance"));
  }
}

TEST_F(ViewControllerTest, AppearanceReachesChildrenAndIsNotResentWhenAnAlertGoes) {
  window = Responder::make<Window>(Screen::mainScreen().bounds());
  auto parent = Responder::make<Recorder>("parent");
  auto child = Responder::make<Recorder>("child");
  // The three steps of containment make the parent forward appearance callbacks to the child.
  parent->addChildViewController(child);
  parent->view()->addSubview(child->view());
  child->didMoveToParentViewController(parent);
  window->setRootViewController(parent);
  // Load events from building the views are dropped so that only appearance events are compared.
  events().clear();
  window->makeKeyAndVisible();
  EXPECT_THAT(events(),
              ElementsAre("parent.willAppear", "child.willAppear", "parent.didAppear", "child.didAppear"));

  events().clear();
  auto alert = AlertController::alertControllerWithTitle("T", "M", AlertController::Style::kAlert);
  alert->addAction(AlertAction::actionWithTitle("Ok", AlertAction::Style::kCancel, nullptr));
  // The child asks to present, but the alert ends up presented by the parent, the root controller.
  child->presentViewController(alert, true);
  EXPECT_EQ(parent->presentedViewController(), alert);
  EXPECT_EQ(alert->presentingViewController(), parent);
  alert->userTapActionTitled("Ok");
  EXPECT_FALSE(parent->presentedViewController());
  // Showing and dismissing an alert leaves both the parent and the child on screen, so no
  // appearance callbacks are sent.
  EXPECT_TRUE(events().empty()) << testing::PrintToString(events());

  // A full-screen presentation does take the presenter off screen and back.
  auto modal = Responder::make<Recorder>("modal");
  parent->presentViewController(modal, false);
  modal->dismissViewControllerAnimated(false);
  // The modal loads first, then each phase interleaves the presenter, its child and the modal, and
  // the did-phase follows the will-phase.
  EXPECT_THAT(events(),
              ElementsAre("modal.load", "parent.willDisappear", "child.willDisappear", "modal.willAppear",
                          "modal.didAppear", "parent.didDisappear", "child.didDisappear",
                          "modal.willDisappear", "parent.willAppear", "child.willAppear",
                          "modal.didDisappear", "parent.didAppear", "child.didAppear"));
}

TEST_F(ViewControllerTest, AnAlertActionRunsAfterTheAlertIsGoneAndMayPresentAnother) {
  auto home = show<HomeController>("home");
  home->ask();
  auto alert = std::dynamic_pointer_cast<AlertController>(home->presentedViewController());
  ASSERT_TRUE(alert);
  ASSERT_EQ(alert->textFields().size(), 1u);
  EXPECT_EQ(alert->textFields()[0]->placeholder(), "e.g. 12345");
  EXPECT_TRUE(alert->textFields()[0]->userInsertText("123"));
  // The whole insertion of "4a" is refused, not just its letter, so the field keeps "123".
  EXPECT_FALSE(alert->textFields()[0]->userInsertText("4a"));
  alert->userTapActionTitled("OK");
  EXPECT_EQ(home->greeting->text(), "Code 123");
  // The OK handler saw nothing presented, so the alert was already dismissed when the handler ran.
  EXPECT_THAT(events(), testing::Contains("ok presented=0"));

  // Presenting while an alert shows does nothing; a handler may present the next one.
  home->ask();
  auto first = home->presentedViewController();
  home->ask();
  // A second ask while the first alert is showing leaves the first one in place.
  EXPECT_EQ(home->presentedViewController(), first);
  auto second = AlertController::alertControllerWithTitle("Next", {}, AlertController::Style::kAlert);
  // The new action's handler presents the next alert, which works because the first alert is gone
  // by the time the handler runs.
  std::static_pointer_cast<AlertController>(first)->addAction(AlertAction::actionWithTitle(
      "Chain", AlertAction::Style::kDefault, [&](auto&) { home->presentViewController(second, true); }));
  std::static_pointer_cast<AlertController>(first)->userTapActionTitled("Chain");
  EXPECT_EQ(home->presentedViewController(), second);
  // Adding a second cancel-style action raises.
  EXPECT_THROW(second->addAction(AlertAction::actionWithTitle("x", AlertAction::Style::kCancel, nullptr));
               second->addAction(AlertAction::actionWithTitle("y", AlertAction::Style::kCancel, nullptr)),
               Exception);
}

TEST_F(ViewControllerTest, ColoursCompareAcrossGreyAndRGBForms) {
  struct Case {
    Color a, b;
    bool equal;
  } cases[] = {
      {Color::colorWithWhite(0.8, 1), Color::colorWithRed(204 / 255.0, 204 / 255.0, 204 / 255.0, 1), true},
      {Color::blackColor().colorWithAlphaComponent(0.3), Color::colorWithRed(0, 0, 0, 0.3), true},
      {Color::whiteColor(), Color::colorWithRed(1, 1, 1, 1), true},
      {Color::clearColor(), Color::blackColor(), false},
      {Color::colorWithRed(86 / 255.0, 195 / 255.0, 127 / 255.0, 1), Color::greenColor(), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.a == c.b, c.equal) << c.a.description() << " / " << c.b.description();
}

}  // namespace
}  // namespace uikit_test
