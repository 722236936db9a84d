#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/AlertController.h"
#include "platform/uikit/IndexPath.h"
#include "platform/uikit/TableView.h"
#include "platform/uikit/TableViewRowAction.h"
#include "platform/uikit/Window.h"
#include "platform/uikit/terminal/TerminalKey.h"
#include "platform/uikit/terminal/TextCanvas.h"

namespace platform {

// Draws the window's visible screen as lines of text (views in reading order, controls as bracketed
// items, tables as their rows on screen, alerts as centred boxes) and turns keys into what a touch
// would have done: control actions, delegate calls and gesture recognisers, never the screens' own code.
class TerminalRenderer {
 public:
  explicit TerminalRenderer(std::shared_ptr<Window> window) : window_(std::move(window)) {}

  // Lays the screen out and draws it into the canvas, which keeps its size.
  void render(TextCanvas& canvas);
  // Acts on a key; keys are swallowed while the screen shows its working overlay.
  void handleKey(const TerminalKey& key);
  // Whether the last layout found the screen's working overlay.
  bool isWorking() const { return working_; }

 private:
  struct FocusStop {
    enum class Kind { kControl, kTextView, kRow, kTappable, kAlertAction, kMenuAction };
    Kind kind = Kind::kControl;
    std::shared_ptr<View> view;
    std::shared_ptr<TableView> table;
    IndexPath row;
    std::shared_ptr<AlertAction> alertAction;
    std::shared_ptr<TableViewRowAction> rowAction;
    const void* identity() const;
  };
  struct Segment {
    std::string text;
    std::uint8_t attributes = TextCanvas::kPlain;
    int focus = -1;
  };
  struct Line {
    std::vector<Segment> segments;
    int width() const;
  };
  struct Menu {
    std::shared_ptr<TableView> table;
    IndexPath row;
    std::vector<std::shared_ptr<TableViewRowAction>> actions;
  };

  void layout(int width);
  std::vector<Line> linesFor(const std::shared_ptr<View>& view, bool screenRoot);
  std::vector<Line> childLines(const View& view);
  std::vector<Line> tableLines(const std::shared_ptr<TableView>& table);
  std::vector<Line> alertLines(const std::shared_ptr<AlertController>& alert, int width);
  std::vector<Line> menuLines();
  int addStop(FocusStop stop);
  bool findWorkingOverlay(const std::shared_ptr<View>& view) const;
  std::shared_ptr<ViewController> screenController() const;
  std::shared_ptr<AlertController> shownAlert() const;

  void drawBox(TextCanvas& canvas, const std::vector<Line>& lines, int boxWidth);
  void drawLine(TextCanvas& canvas, int x, int y, const Line& line, int maxWidth, bool showFocus);

  const FocusStop* focused() const;
  void setFocus(int index);
  void moveFocus(int step);
  void activate();
  void escape();
  void typeText(const TerminalKey& key);

  std::shared_ptr<Window> window_;
  int width_ = 80;
  std::vector<Line> screenLines_;
  std::vector<Line> overlayLines_;  // the alert or the menu, drawn boxed over the screen
  std::vector<FocusStop> stops_;
  int focus_ = 0;
  const void* focusIdentity_ = nullptr;
  std::optional<IndexPath> focusRow_;
  int scroll_ = 0;
  bool working_ = false;
  std::optional<Menu> menu_;
  // While laying out a table's rows: stops inside a row belong to it, so focus can move the table.
  std::shared_ptr<TableView> layingOutTable_;
  IndexPath layingOutRow_;
  // What the overlay (alert or menu) is, and where the focus was on the screen before it came.
  const void* screenIdentity_ = nullptr;
  const void* overlayIdentity_ = nullptr;
  const void* screenFocusIdentity_ = nullptr;
  std::optional<IndexPath> screenFocusRow_;
};

}  // namespace platform
