/*
 * Turns the view tree of the window's current screen into lines of text segments, and maps keys
 * back onto those views. layout walks the screen controller's root view and produces lines whose
 * segments carry the index of a focus stop: a button, field, text view, segmented control, table
 * row, tappable view, alert action or menu action. A shown alert, or the row-action menu, replaces
 * the screen's stops with its own. render lays out, scrolls to the focused line and paints the
 * title, body, hints and any overlay box. handleKey lays out again first, so the stops match the
 * views, then acts on the key.
 */
#include "platform/uikit/terminal/TerminalRenderer.h"

#include <algorithm>
#include <cmath>

#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/SegmentedControl.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/TextView.h"
#include "platform/uikit/ViewController.h"

namespace platform {
namespace {

// A 320-point-wide view maps to 80 columns.
constexpr double kPointsPerColumn = 4;
constexpr const char* kHints = "Tab move  Enter press  Esc back  r refresh  s actions  ^C quit";

int columns(std::string_view text) {
  // Counts code points, not display width.
  return static_cast<int>(TextCanvas::decode(text).size());
}

int columnsFor(const View& view) {
  // Never fewer than 8: a 20-point view gives lround(5) = 5, raised to 8.
  return std::max(8, static_cast<int>(std::lround(view.frame().width() / kPointsPerColumn)));
}

// Hard-wraps at width code points and splits at every newline. For example, "abcdef" at width 4
// gives "abcd" and "ef". Empty text gives one empty line, and a trailing newline adds no extra
// line.
std::vector<std::string> wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  std::u32string pending;
  const auto flush = [&] {
    lines.push_back(line);
    line.clear();
  };
  for (char32_t c : TextCanvas::decode(text)) {
    if (c == U'\n') {
      flush();
      continue;
    }
    if (columns(line) >= width) flush();
    line += TextCanvas::encode(c);
  }
  if (!line.empty() || lines.empty()) flush();
  return lines;
}

bool tappable(const View& view) {
  // Any enabled recognizer counts, whatever kind it is.
  return std::ranges::any_of(view.gestureRecognizers(),
                             [](const auto& recognizer) { return recognizer->isEnabled(); });
}

}  // namespace

int TerminalRenderer::Line::width() const {
  int total = 0;
  for (const auto& segment : segments) total += columns(segment.text);
  return total;
}

// Stops are rebuilt on every layout, so focus is tracked by this pointer. For rows it is the
// table, and the row is compared separately.
const void* TerminalRenderer::FocusStop::identity() const {
  if (alertAction) return alertAction.get();
  if (rowAction) return rowAction.get();
  if (kind == Kind::kRow) return table.get();
  return view.get();
}

std::shared_ptr<ViewController> TerminalRenderer::screenController() const {
  auto top = window_ ? window_->rootViewController() : nullptr;
  // Follows presentations from the root but stops below an alert, so the alert is drawn over the
  // screen that presented it.
  while (top && top->presentedViewController() &&
         !std::dynamic_pointer_cast<AlertController>(top->presentedViewController())) {
    top = top->presentedViewController();
  }
  return top;
}

std::shared_ptr<AlertController> TerminalRenderer::shownAlert() const {
  auto screen = screenController();
  return screen ? std::dynamic_pointer_cast<AlertController>(screen->presentedViewController()) : nullptr;
}

int TerminalRenderer::addStop(FocusStop stop) {
  // While a table cell is laid out, stops inside it are tagged with that table and row, so
  // moveFocus treats them as part of the table.
  if (layingOutTable_ && !stop.table) {
    stop.table = layingOutTable_;
    stop.row = layingOutRow_;
  }
  stops_.push_back(std::move(stop));
  return static_cast<int>(stops_.size()) - 1;
}

bool TerminalRenderer::findWorkingOverlay(const std::shared_ptr<View>& view) const {
  if (view->isHidden()) return false;
  // Only an animating spinner whose superview is some controller's root view counts; a hidden
  // subtree is skipped.
  if (auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(view)) {
    auto parent = spinner->superview();
    return spinner->isAnimating() && parent && parent->owningViewController();
  }
  return std::ranges::any_of(view->subviews(),
                             [this](const auto& child) { return findWorkingOverlay(child); });
}

std::vector<TerminalRenderer::Line> TerminalRenderer::childLines(const View& view) {
  struct Block {
    Rect frame;
    std::vector<Line> lines;
  };
  std::vector<std::shared_ptr<View>> children;
  for (const auto& child : view.subviews()) {
    if (!child->isHidden() && child->alpha() > 0) children.push_back(child);
  }
  // Top to bottom, then left to right; stable, so equal origins keep their subview order.
  std::ranges::stable_sort(children, [](const auto& a, const auto& b) {
    return a->frame().minY() != b->frame().minY() ? a->frame().minY() < b->frame().minY()
                                                  : a->frame().minX() < b->frame().minX();
  });
  std::vector<Line> out;
  std::vector<Line> band;
  double bandBottom = 0;
  int bandWidth = 0;
  const auto flush = [&] {
    out.insert(out.end(), band.begin(), band.end());
    band.clear();
    bandWidth = 0;
  };
  for (const auto& child : children) {
    auto lines = linesFor(child, false);
    if (lines.empty()) continue;
    const auto frame = child->frame();
    // A child whose top lies more than half a point above the band's bottom shares the band's
    // rows. For example, a label at y=0 with height 20 starts a band; a button at y=5 joins it,
    // but one at y=20 starts a new band.
    if (!band.empty() && frame.minY() < bandBottom - 0.5) {
      // Beside what is already on these rows: pad the left part so that the columns line up.
      for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i >= band.size()) band.emplace_back();
        // Pads to the band's widest line plus 2, at least 1 space. On a row the band did not have
        // yet, the width is 0, so the new text still starts in the same column.
        const int pad = bandWidth - band[i].width() + 2;
        band[i].segments.push_back({std::string(static_cast<std::size_t>(std::max(pad, 1)), ' ')});
        band[i].segments.insert(band[i].segments.end(), lines[i].segments.begin(), lines[i].segments.end());
      }
      for (const auto& line : band) bandWidth = std::max(bandWidth, line.width());
      bandBottom = std::max(bandBottom, frame.maxY());
      continue;
    }
    flush();
    band = std::move(lines);
    for (const auto& line : band) bandWidth = std::max(bandWidth, line.width());
    bandBottom = frame.maxY();
  }
  flush();
  return out;
}

// Builds one line per visible row. The cell's lines are joined with two spaces and any segment
// without its own stop points at the row's stop. A refresh marker, header, "more" markers, footer
// and other subviews surround the rows.
std::vector<TerminalRenderer::Line> TerminalRenderer::tableLines(const std::shared_ptr<TableView>& table) {
  std::vector<Line> out;
  if (auto refresh = table->refreshControl(); refresh && refresh->isRefreshing()) {
    out.push_back({{{"(refreshing)", TextCanvas::kDim}}});
  }
  if (auto header = table->tableHeaderView(); header && !header->isHidden()) {
    auto lines = linesFor(header, false);
    out.insert(out.end(), lines.begin(), lines.end());
  }
  const auto visible = table->indexPathsForVisibleRows();
  // Marks hidden rows above when the first visible path is past section 0, row 0.
  if (!visible.empty() && (visible.front().row > 0 || visible.front().section > 0)) {
    out.push_back({{{"  ^ more", TextCanvas::kDim}}});
  }
  for (const auto& path : visible) {
    auto cell = table->cellForRowAtIndexPath(path);
    if (!cell) continue;
    FocusStop stop;
    stop.kind = FocusStop::Kind::kRow;
    stop.table = table;
    stop.row = path;
    // The row's stop is added before the cell's contents, so it comes ahead of any controls inside
    // the row in Tab order.
    const int index = addStop(stop);
    layingOutTable_ = table;
    layingOutRow_ = path;
    Line row;
    row.segments.push_back({" ", TextCanvas::kPlain, index});
    bool first = true;
    for (auto& line : childLines(*cell)) {
      if (!first) row.segments.push_back({"  ", TextCanvas::kPlain, index});
      first = false;
      for (auto& segment : line.segments) {
        if (segment.focus < 0) segment.focus = index;
        row.segments.push_back(std::move(segment));
      }
    }
    layingOutTable_.reset();
    // Open row actions are listed after the row's content, joined by " | ".
    if (table->rowWithOpenActions() == path) {
      std::string titles;
      for (const auto& action : table->rowActionsForRowAtIndexPath(path)) {
        titles += (titles.empty() ? "" : " | ") + action->title();
      }
      row.segments.push_back({"  << " + titles + " >>", TextCanvas::kBold, index});
    }
    out.push_back(std::move(row));
  }
  if (visible.empty()) {
    // An empty table can still be pulled to refresh, so it is a stop of its own.
    FocusStop stop;
    stop.kind = FocusStop::Kind::kRow;
    stop.table = table;
    // Row -1 marks the placeholder: activate and the s key skip it, while r can still refresh its
    // table.
    stop.row = {0, -1};
    out.push_back({{{" (no rows)", TextCanvas::kDim, addStop(stop)}}});
  } else {
    const auto last = visible.back();
    if (last.row + 1 < table->numberOfRowsInSection(last.section) ||
        last.section + 1 < table->numberOfSections()) {
      out.push_back({{{"  v more", TextCanvas::kDim}}});
    }
  }
  if (auto footer = table->tableFooterView(); footer && !footer->isHidden()) {
    auto lines = linesFor(footer, false);
    out.insert(out.end(), lines.begin(), lines.end());
  }
  // Whatever else lies on the table, such as a loading view.
  for (const auto& child : table->subviews()) {
    // The header, footer and refresh control were already drawn above; hidden children are
    // skipped.
    if (child == table->tableHeaderView() || child == table->tableFooterView() ||
        child == table->refreshControl() || child->isHidden()) {
      continue;
    }
    auto lines = linesFor(child, false);
    out.insert(out.end(), lines.begin(), lines.end());
  }
  return out;
}

std::vector<TerminalRenderer::Line> TerminalRenderer::linesFor(const std::shared_ptr<View>& view,
                                                               bool screenRoot) {
  // Checks run in this order and the first matching kind wins; any other view falls through to its
  // children.
  if (view->isHidden() || view->alpha() <= 0) return {};
  if (auto table = std::dynamic_pointer_cast<TableView>(view)) return tableLines(table);
  if (auto label = std::dynamic_pointer_cast<Label>(view)) {
    std::vector<Line> out;
    if (!label->text() || label->text()->empty()) return out;
    // The width is at least the whole text's length, so a label breaks only at newlines.
    for (auto& text : wrap(*label->text(), std::max(columnsFor(*label), columns(*label->text())))) {
      out.push_back({{{std::move(text)}}});
    }
    return out;
  }
  if (auto button = std::dynamic_pointer_cast<Button>(view)) {
    const auto title = button->currentTitle().value_or("");
    // A disabled button is dimmed and gets no stop.
    if (!button->isEnabled()) return {{{{"[ " + title + " ]", TextCanvas::kDim}}}};
    FocusStop stop;
    stop.view = button;
    return {{{{"[ " + title + " ]", TextCanvas::kBold, addStop(stop)}}}};
  }
  if (auto field = std::dynamic_pointer_cast<TextField>(view)) {
    // At least 10 columns: a 160-point field gives 40 - 2 = 38.
    const int width = std::max(10, columnsFor(*field) - 2);
    std::string content = field->isSecureTextEntry()
                              ? std::string(TextCanvas::decode(field->text()).size(), '*')
                              : field->text();
    std::uint8_t attributes = TextCanvas::kUnderline;
    // The placeholder shows, dimmed, only when the field is empty and not editing; while editing,
    // "_" marks the cursor.
    if (content.empty() && field->placeholder() && !field->isEditing()) {
      content = *field->placeholder();
      attributes |= TextCanvas::kDim;
    }
    if (field->isEditing()) content += "_";
    const int pad = std::max(0, width - columns(content));
    FocusStop stop;
    stop.view = field;
    // A focus index of -1 never matches focus_, so a disabled control is drawn but cannot be
    // focused.
    const int index = field->isEnabled() ? addStop(stop) : -1;
    return {{{{"[", TextCanvas::kPlain, index},
              {content + std::string(static_cast<std::size_t>(pad), ' '), attributes, index},
              {"]", TextCanvas::kPlain, index}}}};
  }
  if (auto textView = std::dynamic_pointer_cast<TextView>(view)) {
    FocusStop stop;
    stop.kind = FocusStop::Kind::kTextView;
    stop.view = textView;
    const int index = textView->isEditable() ? addStop(stop) : -1;
    std::vector<Line> out;
    auto text = textView->text() + (textView->isFirstResponder() ? "_" : "");
    // Light gray text is treated as placeholder text and dimmed.
    const bool placeholderColour = textView->textColor() == Color::lightGrayColor();
    for (auto& line : wrap(text, std::max(10, columnsFor(*textView) - 2))) {
      out.push_back({{{"| ", TextCanvas::kPlain, index},
                      {std::move(line), placeholderColour ? TextCanvas::kDim : TextCanvas::kPlain, index}}});
    }
    return out;
  }
  if (auto segmented = std::dynamic_pointer_cast<SegmentedControl>(view)) {
    FocusStop stop;
    stop.view = segmented;
    const int index = segmented->isEnabled() ? addStop(stop) : -1;
    Line line;
    line.segments.push_back({"<", TextCanvas::kPlain, index});
    for (std::size_t i = 0; i < segmented->numberOfSegments(); ++i) {
      const bool selected = static_cast<long>(i) == segmented->selectedSegmentIndex();
      if (i > 0) line.segments.push_back({"|", TextCanvas::kPlain, index});
      const auto title = segmented->titleForSegmentAtIndex(i);
      line.segments.push_back({selected ? "*" + title + "*" : " " + title + " ",
                               selected ? TextCanvas::kBold : TextCanvas::kPlain, index});
    }
    line.segments.push_back({">", TextCanvas::kPlain, index});
    return {line};
  }
  if (auto spinner = std::dynamic_pointer_cast<ActivityIndicatorView>(view)) {
    if (!spinner->isAnimating()) return {};
    return {{{{"(working)", TextCanvas::kDim}}}};
  }
  if (auto image = std::dynamic_pointer_cast<ImageView>(view)) {
    if (!image->image()) return {};
    return {{{{"[image]", TextCanvas::kDim}}}};
  }
  auto lines = childLines(*view);
  // The screen's root view is never a single stop, even with recognizers; escape fires those
  // instead.
  if (!screenRoot && tappable(*view)) {
    // A view with a tap recogniser is one focus stop, whatever it shows.
    FocusStop stop;
    stop.kind = FocusStop::Kind::kTappable;
    stop.view = view;
    const int index = addStop(stop);
    if (lines.empty()) lines.push_back({{{"[ * ]", TextCanvas::kBold}}});
    for (auto& line : lines) {
      for (auto& segment : line.segments) {
        // Segments that already belong to an inner control keep its stop; only the rest point at
        // this one.
        if (segment.focus < 0) segment.focus = index;
      }
    }
  }
  return lines;
}

std::vector<TerminalRenderer::Line> TerminalRenderer::alertLines(
    const std::shared_ptr<AlertController>& alert, int width) {
  std::vector<Line> out;
  if (alert->title()) {
    for (auto& text : wrap(*alert->title(), width)) out.push_back({{{std::move(text), TextCanvas::kBold}}});
  }
  if (alert->message()) {
    for (auto& text : wrap(*alert->message(), width)) out.push_back({{{std::move(text)}}});
  }
  for (const auto& field : alert->textFields()) {
    out.emplace_back();
    auto lines = linesFor(field, false);
    out.insert(out.end(), lines.begin(), lines.end());
  }
  out.emplace_back();
  Line buttons;
  for (const auto& action : alert->actions()) {
    FocusStop stop;
    stop.kind = FocusStop::Kind::kAlertAction;
    stop.alertAction = action;
    // Disabled actions get no stop; cancel-style actions are drawn plain, others bold.
    const int index = action->isEnabled() ? addStop(stop) : -1;
    if (!buttons.segments.empty()) buttons.segments.push_back({"  "});
    const auto attributes =
        action->style() == AlertAction::Style::kCancel ? TextCanvas::kPlain : TextCanvas::kBold;
    buttons.segments.push_back({"[ " + action->title() + " ]", attributes, index});
  }
  out.push_back(std::move(buttons));
  return out;
}

std::vector<TerminalRenderer::Line> TerminalRenderer::menuLines() {
  std::vector<Line> out{{{{"Row actions", TextCanvas::kBold}}}, {}};
  for (const auto& action : menu_->actions) {
    FocusStop stop;
    stop.kind = FocusStop::Kind::kMenuAction;
    stop.rowAction = action;
    out.push_back({{{"[ " + action->title() + " ]", TextCanvas::kBold, addStop(stop)}}});
  }
  out.emplace_back();
  out.push_back({{{"Esc closes", TextCanvas::kDim}}});
  return out;
}

// Rebuilds everything from scratch each call. Screen lines are built first; an alert or menu then
// clears their stops, so only the overlay can take focus.
void TerminalRenderer::layout(int width) {
  width_ = width;
  stops_.clear();
  screenLines_.clear();
  overlayLines_.clear();
  working_ = false;
  auto screen = screenController();
  if (!screen) return;
  if (screen.get() != screenIdentity_) {
    // A new screen starts with the focus on its first stop, scrolled to the top.
    screenIdentity_ = screen.get();
    focus_ = 0;
    scroll_ = 0;
    focusIdentity_ = nullptr;
    focusRow_.reset();
    menu_.reset();
  }
  auto root = screen->view();
  root->layoutIfNeeded();
  working_ = findWorkingOverlay(root);
  screenLines_ = linesFor(root, true);
  // Drops the menu once its table no longer has row actions open.
  if (menu_ && !menu_->table->rowWithOpenActions()) menu_.reset();
  const void* overlay = nullptr;
  if (auto alert = shownAlert()) {
    menu_.reset();
    stops_.clear();
    overlayLines_ = alertLines(alert, std::min(56, width - 8));
    overlay = alert.get();
  } else if (menu_) {
    stops_.clear();
    overlayLines_ = menuLines();
    overlay = &*menu_;
  }
  if (overlay != overlayIdentity_) {
    // An overlay takes the focus from its first stop; when it goes, the focus returns where it was.
    if (!overlayIdentity_) {
      screenFocusIdentity_ = focusIdentity_;
      screenFocusRow_ = focusRow_;
    }
    focus_ = 0;
    focusIdentity_ = overlay ? nullptr : screenFocusIdentity_;
    focusRow_ = overlay ? std::nullopt : screenFocusRow_;
    overlayIdentity_ = overlay;
  }
  // Focus follows the same control (or row) across layouts; else it stays at the same place.
  int found = -1;
  for (int i = 0; i < static_cast<int>(stops_.size()); ++i) {
    const auto& stop = stops_[static_cast<std::size_t>(i)];
    if (stop.identity() == focusIdentity_ && (stop.kind != FocusStop::Kind::kRow || focusRow_ == stop.row)) {
      found = i;
      break;
    }
  }
  // If the focused control or row is gone, the old index is clamped into range; with no stops,
  // focused() returns null.
  focus_ = found >= 0 ? found : std::clamp(focus_, 0, std::max(0, static_cast<int>(stops_.size()) - 1));
  if (const auto* stop = focused()) {
    focusIdentity_ = stop->identity();
    focusRow_ = stop->kind == FocusStop::Kind::kRow ? std::optional(stop->row) : std::nullopt;
  }
}

void TerminalRenderer::drawLine(TextCanvas& canvas, int x, int y, const Line& line, int maxWidth,
                                bool showFocus) {
  int column = 0;
  for (const auto& segment : line.segments) {
    if (column >= maxWidth) break;
    auto attributes = segment.attributes;
    // Only the focused stop's segments are reversed, and only when showFocus is set; put returns
    // the columns it used, within what is left of maxWidth.
    if (showFocus && segment.focus >= 0 && segment.focus == focus_ && !stops_.empty()) {
      attributes |= TextCanvas::kReverse;
    }
    column += canvas.put(x + column, y, segment.text, attributes, maxWidth - column);
  }
}

void TerminalRenderer::drawBox(TextCanvas& canvas, const std::vector<Line>& lines, int boxWidth) {
  const int height = static_cast<int>(lines.size()) + 2;
  const int left = std::max(0, (canvas.width() - boxWidth) / 2);
  // Centred, but never over the title bar: a one-line box 18 wide on 80x24 has height 3, left 31
  // and top 10.
  const int top = std::max(1, (canvas.height() - height) / 2);
  canvas.fill(left, top, boxWidth, height, U' ');
  canvas.fill(left, top, boxWidth, 1, U'-');
  canvas.fill(left, top + height - 1, boxWidth, 1, U'-');
  canvas.fill(left, top, 1, height, U'|');
  canvas.fill(left + boxWidth - 1, top, 1, height, U'|');
  for (int corner : {0, 1}) {
    canvas.put(left, top + corner * (height - 1), "+");
    canvas.put(left + boxWidth - 1, top + corner * (height - 1), "+");
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int inner = boxWidth - 4;
    // Each line is centred inside the border and its one-column margins.
    const int indent = std::max(0, (inner - lines[i].width()) / 2);
    drawLine(canvas, left + 2 + indent, top + 1 + static_cast<int>(i), lines[i], inner - indent, true);
  }
}

void TerminalRenderer::render(TextCanvas& canvas) {
  layout(canvas.width());
  canvas.clear();
  // A canvas this small stays blank; layout has still run.
  if (canvas.height() < 3 || canvas.width() < 10) return;
  auto screen = screenController();
  const auto title = screen ? screen->title().value_or(screen->className()) : std::string("Tavolin");
  canvas.fill(0, 0, canvas.width(), 1, U' ', TextCanvas::kReverse);
  canvas.put(1, 0, title, TextCanvas::kReverse | TextCanvas::kBold, canvas.width() - 2);
  canvas.put(0, canvas.height() - 1, kHints, TextCanvas::kDim, canvas.width());

  const int bodyHeight = canvas.height() - 2;
  // Keep the focused line in view when the focus is on the screen itself.
  if (overlayLines_.empty()) {
    for (int i = 0; i < static_cast<int>(screenLines_.size()); ++i) {
      const bool hasFocus =
          std::ranges::any_of(screenLines_[static_cast<std::size_t>(i)].segments,
                              [&](const Segment& s) { return s.focus == focus_ && s.focus >= 0; });
      if (!hasFocus) continue;
      if (i < scroll_) scroll_ = i;
      if (i >= scroll_ + bodyHeight) scroll_ = i - bodyHeight + 1;
      break;
    }
  }
  // Never scrolls past a full last page: 30 lines with a 20-row body allows a scroll of at most
  // 10.
  scroll_ = std::clamp(scroll_, 0, std::max(0, static_cast<int>(screenLines_.size()) - bodyHeight));
  for (int row = 0; row < bodyHeight; ++row) {
    const int index = scroll_ + row;
    if (index >= static_cast<int>(screenLines_.size())) break;
    drawLine(canvas, 1, row + 1, screenLines_[static_cast<std::size_t>(index)], canvas.width() - 2,
             overlayLines_.empty());
  }
  // While working, the body is dimmed and no alert or menu box is drawn; handleKey ignores keys in
  // this state.
  if (working_) {
    canvas.addAttributes(0, 1, canvas.width(), bodyHeight, TextCanvas::kDim);
    drawBox(canvas, {{{{"Working...", TextCanvas::kBold}}}}, 18);
    return;
  }
  if (!overlayLines_.empty()) {
    // An alert dims the screen behind it; the menu box does not.
    if (shownAlert()) canvas.addAttributes(0, 1, canvas.width(), bodyHeight, TextCanvas::kDim);
    int widest = 0;
    for (const auto& line : overlayLines_) widest = std::max(widest, line.width());
    // The box is the widest line plus 6, at least 30 columns and at most the canvas width.
    drawBox(canvas, overlayLines_, std::min(canvas.width(), std::max(30, widest + 6)));
  }
}

const TerminalRenderer::FocusStop* TerminalRenderer::focused() const {
  if (focus_ < 0 || focus_ >= static_cast<int>(stops_.size())) return nullptr;
  return &stops_[static_cast<std::size_t>(focus_)];
}

void TerminalRenderer::setFocus(int index) {
  // Leaving a view that is first responder resigns it, so a field stops editing when focus moves
  // away.
  if (const auto* old = focused(); old && old->view && old->view->isFirstResponder() && index != focus_) {
    old->view->resignFirstResponder();
  }
  focus_ = index;
  if (const auto* stop = focused()) {
    focusIdentity_ = stop->identity();
    focusRow_ = stop->kind == FocusStop::Kind::kRow ? std::optional(stop->row) : std::nullopt;
  }
}

void TerminalRenderer::moveFocus(int step) {
  if (stops_.empty()) return;
  const auto* current = focused();
  // Moving past the last row on screen scrolls the table to the next row, as a finger would.
  if (current && current->table && current->row.row >= 0 && !menu_ && overlayLines_.empty()) {
    const auto next = focus_ + step;
    const bool leavesTable = next < 0 || next >= static_cast<int>(stops_.size()) ||
                             stops_[static_cast<std::size_t>(next)].table != current->table;
    const auto row = current->row.row + step;
    if (leavesTable && row >= 0 && row < current->table->numberOfRowsInSection(current->row.section)) {
      auto table = current->table;
      const auto target = table->rectForRowAtIndexPath({current->row.section, row});
      const double top = table->contentOffset().y;
      const double dy = step > 0 ? target.maxY() - (top + table->frame().height()) : target.minY() - top;
      if (auto* old = focused(); old && old->view && old->view->isFirstResponder())
        old->view->resignFirstResponder();
      table->userScroll(dy);
      focusIdentity_ = table.get();
      focusRow_ = IndexPath{current->row.section, row};
      layout(width_);
      return;
    }
  }
  const int count = static_cast<int>(stops_.size());
  // Wraps around: with 5 stops, -1 from stop 0 gives 4.
  setFocus(((focus_ + step) % count + count) % count);
}

void TerminalRenderer::activate() {
  const auto* stop = focused();
  if (!stop) return;
  const FocusStop chosen = *stop;
  switch (chosen.kind) {
    case FocusStop::Kind::kAlertAction:
      if (auto alert = shownAlert()) alert->userTapAction(chosen.alertAction);
      return;
    case FocusStop::Kind::kMenuAction: {
      // The menu is copied out and closed before its action runs.
      auto menu = *menu_;
      menu_.reset();
      chosen.rowAction->perform(menu.row);
      return;
    }
    case FocusStop::Kind::kRow:
      // The placeholder row of an empty table cannot be selected.
      if (chosen.row.row >= 0) chosen.table->userSelectRow(chosen.row);
      return;
    case FocusStop::Kind::kTappable:
      for (const auto& recognizer : chosen.view->gestureRecognizers()) recognizer->recognize();
      return;
    case FocusStop::Kind::kTextView:
      std::static_pointer_cast<TextView>(chosen.view)->userInsertText("\n");
      return;
    case FocusStop::Kind::kControl:
      // Controls fall through: a field gets return, and a button gets touch-down then
      // touch-up-inside. Other controls do nothing.
      break;
  }
  if (auto field = std::dynamic_pointer_cast<TextField>(chosen.view)) {
    field->userPressReturn();
  } else if (auto button = std::dynamic_pointer_cast<Button>(chosen.view)) {
    button->sendActionsForControlEvents(Control::kTouchDown);
    button->sendActionsForControlEvents(Control::kTouchUpInside);
  }
}

void TerminalRenderer::escape() {
  // Precedence: close the menu, then cancel an alert (an alert without a cancel action stays
  // open), then close the focused table's open row actions, else fire the root view's recognizers.
  if (menu_) {
    auto table = menu_->table;
    menu_.reset();
    table->userCloseRowActions();
    return;
  }
  if (auto alert = shownAlert()) {
    if (auto cancel = alert->cancelAction()) alert->userTapAction(cancel);
    return;
  }
  auto screen = screenController();
  if (!screen) return;
  if (const auto* stop = focused(); stop && stop->table && stop->table->rowWithOpenActions()) {
    stop->table->userCloseRowActions();
    return;
  }
  for (const auto& recognizer : screen->view()->gestureRecognizers()) recognizer->recognize();
}

void TerminalRenderer::typeText(const TerminalKey& key) {
  const auto* stop = focused();
  auto field = stop ? std::dynamic_pointer_cast<TextField>(stop->view) : nullptr;
  auto textView = stop ? std::dynamic_pointer_cast<TextView>(stop->view) : nullptr;
  // Backspace goes to a focused field or text view and is otherwise dropped.
  if (key.kind == TerminalKey::Kind::kBackspace) {
    if (field) field->userDeleteBackward();
    if (textView) textView->userDeleteBackward();
    return;
  }
  if (field) {
    field->userInsertText(key.text);
    return;
  }
  if (textView) {
    textView->userInsertText(key.text);
    return;
  }
  if (!stop || menu_) return;
  // Any stop inside a table, including the placeholder, can pull its refresh control.
  if (key.text == "r" && stop->table) {
    if (auto refresh = stop->table->refreshControl()) refresh->userPullToRefresh();
  } else if (key.text == "s" && stop->kind == FocusStop::Kind::kRow && stop->row.row >= 0) {
    auto actions = stop->table->rowActionsForRowAtIndexPath(stop->row);
    if (actions.empty()) return;
    auto table = stop->table;
    const auto row = stop->row;
    table->userOpenRowActions(row);
    menu_ = Menu{table, row, std::move(actions)};
  }
}

void TerminalRenderer::handleKey(const TerminalKey& key) {
  // Lays out first, so the stops the key acts on match the current views.
  layout(width_);
  if (working_) return;
  using Kind = TerminalKey::Kind;
  switch (key.kind) {
    case Kind::kTab:
      moveFocus(1);
      break;
    case Kind::kBackTab:
      moveFocus(-1);
      break;
    case Kind::kUp:
    case Kind::kDown:
      // Up and Down move focus only inside the menu.
      if (menu_) moveFocus(key.kind == Kind::kDown ? 1 : -1);
      break;
    case Kind::kEnter:
      activate();
      break;
    case Kind::kEscape:
      escape();
      break;
    case Kind::kLeft:
    case Kind::kRight:
      if (const auto* stop = focused()) {
        if (auto segmented = std::dynamic_pointer_cast<SegmentedControl>(stop->view)) {
          // Passes the neighbouring index as is; the control handles indices out of range.
          segmented->userSelectSegment(segmented->selectedSegmentIndex() +
                                       (key.kind == Kind::kRight ? 1 : -1));
        }
      }
      break;
    case Kind::kBackspace:
    case Kind::kCharacter:
      typeText(key);
      break;
  }
}

}  // namespace platform
