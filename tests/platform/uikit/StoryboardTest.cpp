/*
 * Loads screens from the fixture's storyboard and checks several behaviours: the load order of
 * embedded children, outlets and actions bound by name, segues, and rejection of unknown names and
 * malformed storyboard JSON. Tests get controllers through the fixture's show(). Controllers log
 * their life-cycle steps to the shared events list, which the tests compare.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/uikit/StoryboardSegue.h"
#include "tests/platform/uikit/UIKitFixture.h"

namespace uikit_test {
namespace {

using ::testing::ElementsAre;

class StoryboardTest : public UIKitFixture {};

TEST_F(StoryboardTest, EmbeddedChildrenLoadInOrderBeforeTheirParentsViewDidLoad) {
  auto home = show<HomeController>("home");
  // Each child's viewDidLoad runs before its parent's. The list already counts its one child when
  // it loads, and appearance callbacks come only for the top controller.
  EXPECT_THAT(events(),
              ElementsAre("list.viewDidLoad children=1", "status.viewDidLoad", "home.viewDidLoad children=2",
                          "home.viewWillAppear", "home.viewDidAppear"));
  ASSERT_EQ(home->childViewControllers().size(), 2u);
  // Children keep the order in which the storyboard embeds them: the list first, then the status
  // controller.
  auto list = std::dynamic_pointer_cast<ListController>(home->childViewControllers()[0]);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->parentViewController(), home);
  EXPECT_TRUE(std::dynamic_pointer_cast<StatusController>(home->childViewControllers()[1]));
  // The footer child's view is the table's footer, as the list set it up.
  EXPECT_EQ(list->tableView()->tableFooterView(), list->childViewControllers().front()->view());
  // Embedded views fill their containers; the footer keeps its container's height under the rows.
  EXPECT_EQ(home->childViewControllers()[1]->view()->frame(), Rect::make(0, 0, 320, 38));
  EXPECT_EQ(list->tableView()->tableFooterView()->frame(), Rect::make(0, 800, 320, 30));
}

TEST_F(StoryboardTest, OutletsAndActionsAreBoundByName) {
  auto home = show<HomeController>("home");
  // All four outlets must be bound before their values can be checked.
  ASSERT_TRUE(home->greeting && home->codeField && home->modes && home->askButton);
  EXPECT_EQ(home->greeting->text(), "Hello");
  EXPECT_EQ(home->codeField->keyboardType(), TextInput::KeyboardType::kNumberPad);
  EXPECT_EQ(home->codeField->placeholder(), "e.g. 12345");
  EXPECT_EQ(home->modes->numberOfSegments(), 2u);

  // The segment's action, bound by name, rewrites the greeting.
  home->modes->userSelectSegment(1);
  EXPECT_EQ(home->greeting->text(), "Mode 1");
  // The view's first gesture recognizer is bound to an action that also changes the greeting.
  home->view()->gestureRecognizers().front()->recognize();
  EXPECT_EQ(home->greeting->text(), "Background");
  home->askButton->sendActionsForControlEvents(Control::kTouchUpInside);
  // The ask button's action presents an alert.
  EXPECT_TRUE(std::dynamic_pointer_cast<AlertController>(home->presentedViewController()));
}

TEST_F(StoryboardTest, SeguesByIdentifierAndByControlMakeNewControllers) {
  auto home = show<HomeController>("home");
  // A control-triggered segue: the button has no code of its own.
  auto next = std::dynamic_pointer_cast<Button>(home->view()->subviews()[5]);
  ASSERT_TRUE(next);
  next->sendActionsForControlEvents(Control::kTouchUpInside);
  auto detail = std::dynamic_pointer_cast<DetailController>(home->presentedViewController());
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->presentingViewController(), home);
  // Before presenting, the segue's preparation is reported with its identifier, and the presenting
  // home is told it will disappear.
  EXPECT_THAT(events(), testing::Contains("prepare:homeToDetail"));
  EXPECT_THAT(events(), testing::Contains("home.viewWillDisappear"));

  // A root segue replaces the window's screens with a new home.
  detail->performSegueWithIdentifier("detailToHome", {});
  // After the root segue, the window holds a fresh home instead of the one that presented the
  // detail screen.
  auto newHome = window->rootViewController();
  EXPECT_NE(newHome, home);
  EXPECT_TRUE(std::dynamic_pointer_cast<HomeController>(newHome));
  EXPECT_FALSE(newHome->presentedViewController());

  newHome->performSegueWithIdentifier("homeToLogin", {});
  // A root segue can also switch to a different scene, here the one titled "Login".
  EXPECT_EQ(window->rootViewController()->title(), "Login");
}

TEST_F(StoryboardTest, UnknownNamesRaise) {
  auto home = show<HomeController>("home");
  try {
    home->performSegueWithIdentifier("noSuchSegue", {});
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSInvalidArgumentException");
    // The reason embeds the receiver's description and the identifier in quotes.
    EXPECT_EQ(e.reason(),
              "Receiver (" + home->description() + ") has no segue with identifier 'noSuchSegue'");
  }
  // Instantiating a missing scene identifier raises.
  EXPECT_THROW(storyboard->instantiateViewControllerWithIdentifier("nowhere"), Exception);
  // Setting an unknown outlet key raises.
  EXPECT_THROW(home->setValueForKey(Value(), "noSuchOutlet"), Exception);
}

TEST_F(StoryboardTest, MalformedStoryboardsAreRefusedWhole) {
  // The cases are: no scenes key, a scene without a view, a segue to a missing scene, an initial
  // scene that does not exist, and text that is not JSON.
  const char* cases[] = {
      R"({"views": []})",
      R"({"scenes": [{"identifier": "a"}]})",
      R"({"scenes": [{"identifier": "a", "view": {}, "segues": [{"identifier": "s", "destination": "b"}]}]})",
      R"({"initialScene": "b", "scenes": [{"identifier": "a", "view": {}}]})",
      R"(not json)",
  };
  for (const char* text : cases) {
    // Labels any failure with the JSON text that caused it.
    SCOPED_TRACE(text);
    EXPECT_THROW(Storyboard::storyboardWithJSON(text, "t"), Exception);
  }
  auto unknownKind =
      Storyboard::storyboardWithJSON(R"({"scenes": [{"identifier": "a", "view": {"kind": "dial"}}]})", "t");
  // An unknown view kind passes parsing and raises only when the view is loaded.
  EXPECT_THROW(unknownKind->instantiateViewControllerWithIdentifier("a")->view(), Exception);
  auto unknownClass = Storyboard::storyboardWithJSON(
      R"({"scenes": [{"identifier": "a", "class": "Nope", "view": {}}]})", "t");
  // An unknown controller class raises as soon as the scene is instantiated.
  EXPECT_THROW(unknownClass->instantiateViewControllerWithIdentifier("a"), Exception);
}

}  // namespace
}  // namespace uikit_test
