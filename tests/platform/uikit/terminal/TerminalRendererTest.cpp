/*
 * Tests the terminal front end by rendering the home scene into an 80 by 24 TextCanvas and feeding
 * keys to the renderer, as the storyboard app would receive them. The helpers redraw the canvas,
 * press special keys, type characters one by one, and read back the focused text. Focus moves
 * between stops in reading order; Enter activates the focused stop and Escape cancels an alert or
 * taps the background. The tests check the drawn layout, the controls' actions, table rows and
 * their actions, and the working overlay.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "platform/dispatch/MainRunLoop.h"
#include "platform/uikit/terminal/TerminalRenderer.h"
#include "tests/platform/uikit/UIKitFixture.h"

namespace uikit_test {
namespace {

using namespace std::chrono_literals;
using Kind = TerminalKey::Kind;
using ::testing::HasSubstr;
using ::testing::Not;

class TerminalRendererTest : public UIKitFixture {
 protected:
  void SetUp() override {
    UIKitFixture::SetUp();
    home = show<HomeController>("home");
    // The renderer is built after show, so the window already has its root controller.
    renderer = std::make_unique<TerminalRenderer>(window);
  }
  std::string draw() {
    renderer->render(canvas);
    return canvas.text();
  }
  void press(Kind kind, int times = 1) {
    for (int i = 0; i < times; ++i) renderer->handleKey(TerminalKey::of(kind));
  }
  void type(const std::string& text) {
    for (char c : text) renderer->handleKey(TerminalKey::character(std::string(1, c)));
  }
  // The line that holds the reverse-video focus.
  std::string focusedText() {
    draw();
    std::string out;
    // The top row is skipped, and every reverse-video cell below it is joined in raster order into
    // one string.
    for (int y = 0; y < canvas.height(); ++y) {
      for (int x = 0; x < canvas.width(); ++x) {
        if (y > 0 && (canvas.at(x, y).attributes & TextCanvas::kReverse))
          out += TextCanvas::encode(canvas.at(x, y).character);
      }
    }
    return out;
  }

  std::shared_ptr<HomeController> home;
  std::unique_ptr<TerminalRenderer> renderer;
  TextCanvas canvas{80, 24};
};

TEST_F(TerminalRendererTest, DrawsTheScreenInReadingOrderWithinEightyByTwentyFour) {
  const auto text = draw();
  EXPECT_THAT(text, HasSubstr("Home"));
  EXPECT_THAT(text, HasSubstr("Hello"));
  EXPECT_THAT(text, HasSubstr("e.g. 12345"));
  EXPECT_THAT(text, HasSubstr("<*Mine*| All >"));
  EXPECT_THAT(text, HasSubstr("[ Ask ]  [ Work ]  [ Next ]"));
  EXPECT_THAT(text, HasSubstr("Row 0"));
  EXPECT_THAT(text, HasSubstr("[ Like ]"));
  EXPECT_THAT(text, HasSubstr("Tab move"));
  // The last row, row 23, starts with the key help.
  EXPECT_EQ(canvas.rowText(23).substr(0, 8), "Tab move");
}

TEST_F(TerminalRendererTest, KeysDriveControlsThroughTheirActions) {
  draw();
  EXPECT_THAT(focusedText(), HasSubstr("e.g. 12345"));
  // The code field starts focused and uses a number pad, so the "x" is refused.
  type("12x3");
  EXPECT_EQ(home->codeField->text(), "123");  // a number pad takes digits only
  press(Kind::kTab);
  // Right moves the segment selection to index 1, which fires modeChanged:. Tab has already moved
  // focus off the field and ended its editing.
  press(Kind::kRight);
  EXPECT_EQ(home->greeting->text(), "Mode 1");
  EXPECT_FALSE(home->codeField->isEditing());
  press(Kind::kTab);
  EXPECT_EQ(focusedText(), "[ Ask ]");
  press(Kind::kEnter);
  const auto alert = draw();
  EXPECT_THAT(alert, HasSubstr("Enter Your Class Code"));
  EXPECT_THAT(alert, HasSubstr("[ Cancel ]  [ OK ]"));
  type("42");
  // Focus starts in the alert's text field, so two Tabs pass Cancel and land on OK.
  press(Kind::kTab, 2);
  EXPECT_EQ(focusedText(), "[ OK ]");
  press(Kind::kEnter);
  EXPECT_EQ(home->greeting->text(), "Code 42");
  EXPECT_THAT(draw(), Not(HasSubstr("Enter Your Class Code")));

  home->ask();
  press(Kind::kEscape);  // the alert's cancel
  EXPECT_FALSE(home->presentedViewController());
  // With no alert showing, Escape acts as the screen's background tap.
  press(Kind::kEscape);  // the screen's background tap
  EXPECT_EQ(home->greeting->text(), "Background");
}

TEST_F(TerminalRendererTest, RowsSelectScrollRefreshAndOfferTheirActions) {
  draw();
  press(Kind::kTab, 5);  // field, segments, Ask, Work, Next
  EXPECT_THAT(focusedText(), HasSubstr("Row 0"));
  press(Kind::kEnter);
  EXPECT_EQ(home->greeting->text(), "Selected Row 0");
  press(Kind::kTab);  // the row's own button
  press(Kind::kEnter);
  EXPECT_THAT(draw(), HasSubstr("[ Liked ]"));

  // Each row offers two stops, the row and its button. Starting from row 0's button, row k is
  // reached after 2k - 1 presses, so 19 presses give row 10, which scrolls it into view.
  press(Kind::kTab, 19);  // rows and buttons down past the viewport
  EXPECT_THAT(focusedText(), HasSubstr("Row 10"));
  auto list = std::dynamic_pointer_cast<ListController>(home->childViewControllers()[0]);
  EXPECT_TRUE(list->tableView()->cellForRowAtIndexPath({0, 10}));

  // "s" opens the focused row's actions, and Enter performs Remove, which drops the list from 20
  // rows to 19.
  type("s");
  EXPECT_THAT(draw(), HasSubstr("[ Remove ]"));
  press(Kind::kEnter);
  EXPECT_EQ(list->rows.size(), 19u);
  EXPECT_THAT(draw(), Not(HasSubstr("Row 10 ")));

  // "r" triggers the refresh control, whose action inserts "Fresh row" at the front.
  type("r");
  EXPECT_EQ(list->rows.front(), "Fresh row");

  // An empty table is still a stop, and can be pulled to refresh.
  list->rows.clear();
  list->tableView()->reloadData();
  EXPECT_THAT(draw(), HasSubstr("(no rows)"));
  // At most eight Tabs are pressed, stopping once focus reaches the "(no rows)" placeholder.
  for (int i = 0; i < 8 && focusedText().find("(no rows)") == std::string::npos; ++i) press(Kind::kTab);
  type("r");
  EXPECT_EQ(list->rows.size(), 1u);
}

TEST_F(TerminalRendererTest, TheWorkingOverlayDimsTheScreenAndSwallowsKeys) {
  draw();
  // Three Tabs go from the field past the segments and Ask to Work.
  press(Kind::kTab, 3);
  press(Kind::kEnter);  // Work
  const auto text = draw();
  EXPECT_TRUE(renderer->isWorking());
  EXPECT_THAT(text, HasSubstr("Working..."));
  // The overlay dims cells under it, such as the cell at column 1, row 2.
  EXPECT_TRUE(canvas.at(1, 2).attributes & TextCanvas::kDim);
  // While the overlay shows, the renderer swallows Escape, so the background tap never fires.
  press(Kind::kEscape);
  EXPECT_NE(home->greeting->text(), "Background");
  // finishWork runs one second after the press, so the run loop is pumped until it replaces the
  // greeting.
  ASSERT_TRUE(platform::MainRunLoop::pumpUntil([&] { return home->greeting->text() == "Work done"; }, 2s));
  EXPECT_THAT(draw(), Not(HasSubstr("Working...")));
  EXPECT_FALSE(renderer->isWorking());
}

}  // namespace
}  // namespace uikit_test
