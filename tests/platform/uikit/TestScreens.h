/*
 * Defines the view controllers, cell and app delegate that a storyboard instantiates by the names
 * given in registerTestClasses, which must run before any scene is loaded. Each class exposes its
 * outlets and selectors by string name in its constructor, so storyboard connections and control
 * targets can find them. Lifecycle callbacks and actions append short strings to the shared
 * events() log, which tests compare against expected orders. The list screen is the table's data
 * source and delegate, and the home screen hosts it as a child and owns the greeting that other
 * screens write to.
 */
#pragma once

// Small screens of the test storyboard, shared by the toolkit tests and the terminal front end's demo.

#include <memory>
#include <string>
#include <vector>

#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/AlertController.h"
#include "platform/uikit/ApplicationLoop.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/SegmentedControl.h"
#include "platform/uikit/Storyboard.h"
#include "platform/uikit/StoryboardSegue.h"
#include "platform/uikit/TableViewController.h"
#include "platform/uikit/TapGestureRecognizer.h"
#include "platform/uikit/TextField.h"
#include "platform/uikit/TextView.h"

namespace uikit_test {

using namespace platform;

// This is a function-local static, so one log serves every test in the process and keeps entries
// until a caller clears it.
inline std::vector<std::string>& events() {
  static std::vector<std::string> recorded;
  return recorded;
}

class RowCell : public TableViewCell {
 public:
  RowCell(Passkey key, Style style, std::string reuseIdentifier)
      : TableViewCell(key, style, std::move(reuseIdentifier)) {
    exposeOutlet("titleLabel", titleLabel);
    exposeOutlet("likeButton", likeButton);
  }
  // This counts only cells created from the nib; cells reused from the pool do not pass through
  // here.
  void awakeFromNib() override { ++made(); }
  static int& made() {
    static int count = 0;
    return count;
  }

  std::shared_ptr<Label> titleLabel;
  std::shared_ptr<Button> likeButton;
  // State a reused cell keeps until its row sets it again.
  std::optional<bool> liked;
};

class StatusController : public ViewController {
 public:
  explicit StatusController(Passkey key) : ViewController(key) { exposeOutlet("statusLabel", statusLabel); }
  void viewDidLoad() override { events().push_back("status.viewDidLoad"); }
  std::shared_ptr<Label> statusLabel;
};

class ListController : public TableViewController {
 public:
  explicit ListController(Passkey key) : TableViewController(key) {
    for (int i = 0; i < 20; ++i) rows.push_back("Row " + std::to_string(i));
    // The sender's tag is the row number that tableViewCellForRowAtIndexPath set. An unset liked
    // counts as false, so the first press makes it true. A row without a cell changes nothing.
    exposeSelector("likePressed:", [this](const Value& sender) {
      auto button = sender.object<Button>();
      auto cell = std::dynamic_pointer_cast<RowCell>(tableView()->cellForRowAtIndexPath({0, button->tag()}));
      if (cell) cell->liked = !cell->liked.value_or(false);
      if (cell) cell->likeButton->setTitle(*cell->liked ? "Liked" : "Like", Control::kNormal);
    });
    // The new row goes in at index 0, then the table reloads and the spinner of the refresh
    // control stops.
    exposeSelector("refresh:", [this] {
      rows.insert(rows.begin(), "Fresh row");
      tableView()->reloadData();
      refreshControl()->endRefreshing();
    });
  }

  void viewDidLoad() override {
    // This needs at least one child controller at load time, because the first child's view
    // becomes the table footer.
    events().push_back("list.viewDidLoad children=" + std::to_string(childViewControllers().size()));
    tableView()->setTableFooterView(childViewControllers().front()->view());
    auto refresh = make<RefreshControl>();
    // The refresh control fires refresh: when its value changes, which is how a pull-to-refresh
    // reaches the list.
    refresh->addTarget(self(), "refresh:", Control::kValueChanged);
    setRefreshControl(refresh);
  }

  long tableViewNumberOfRowsInSection(TableView&, long) override { return static_cast<long>(rows.size()); }
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table,
                                                                const IndexPath& path) override {
    // The static cast relies on the storyboard mapping "rowCell" to RowCell. The dequeue that
    // takes a path raises for identifiers that are not registered.
    auto cell = std::static_pointer_cast<RowCell>(table.dequeueReusableCellWithIdentifier("rowCell", path));
    cell->titleLabel->setText(rows[static_cast<std::size_t>(path.row)]);
    cell->likeButton->setTag(path.row);
    // This runs on every configuration of a reused cell. The table test expects one target after a
    // reload, so adding the same target and action again must not add a duplicate.
    cell->likeButton->addTarget(self(), "likePressed:", Control::kTouchUpInside);
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath& path) override {
    events().push_back("select:" + std::to_string(path.row));
    // If the parent has no label under "greeting", the cast yields null and the selection is only
    // logged.
    if (auto label =
            std::dynamic_pointer_cast<Label>(parentViewController()->valueForKey("greeting").object())) {
      label->setText("Selected " + rows[static_cast<std::size_t>(path.row)]);
    }
  }
  std::optional<std::vector<std::shared_ptr<TableViewRowAction>>> tableViewEditActionsForRowAtIndexPath(
      TableView&, const IndexPath&) override {
    // The handler captures the controller weakly, so the action does not keep it alive; if the
    // controller is gone, the handler does nothing.
    std::weak_ptr<ListController> weak = self<ListController>();
    return std::vector{TableViewRowAction::rowActionWithStyle(
        TableViewRowAction::Style::kDefault, "Remove",
        [weak](const std::shared_ptr<TableViewRowAction>&, const IndexPath& path) {
          auto list = weak.lock();
          if (!list) return;
          // The row is erased from the data source before the table delete, so the table's count
          // check sees 19 rows both before and after.
          list->rows.erase(list->rows.begin() + path.row);
          list->tableView()->deleteRowsAtIndexPaths({path}, TableView::RowAnimation::kAutomatic);
          list->setEditing(false, true);
        })};
  }

  std::vector<std::string> rows;
};

class HomeController : public ViewController {
 public:
  explicit HomeController(Passkey key) : ViewController(key) {
    exposeOutlet("greeting", greeting);
    exposeOutlet("codeField", codeField);
    exposeOutlet("modes", modes);
    exposeOutlet("askButton", askButton);
    exposeSelector("askPressed:", [this] { ask(); });
    // This shows the overlay and the spinner and schedules finishWork one second later through the
    // run loop. Until then the screen stays in its working state.
    exposeSelector("workPressed:", [this] {
      spinnerBackgroundView->setHidden(false);
      spinner->setHidden(false);
      spinner->startAnimating();
      performSelectorAfterDelay("finishWork", {}, 1.0);
    });
    exposeSelector("finishWork", [this] {
      spinnerBackgroundView->setHidden(true);
      spinner->setHidden(true);
      spinner->stopAnimating();
      greeting->setText("Work done");
    });
    exposeSelector("modeChanged:",
                   [this] { greeting->setText("Mode " + std::to_string(modes->selectedSegmentIndex())); });
    // The tap takes first responder away from the code field, which ends its editing.
    exposeSelector("backgroundTapped:", [this] {
      codeField->resignFirstResponder();
      greeting->setText("Background");
    });
  }

  void viewDidLoad() override {
    events().push_back("home.viewDidLoad children=" + std::to_string(childViewControllers().size()));
    const auto bounds = Screen::mainScreen().bounds();
    // The overlay spans the whole screen in 30% black and starts hidden. It and the spinner are
    // added last, after the views loaded from the storyboard.
    spinnerBackgroundView = make<View>(Rect::make(0, 0, bounds.width(), bounds.height()));
    spinnerBackgroundView->setBackgroundColor(Color::blackColor().colorWithAlphaComponent(0.3));
    spinnerBackgroundView->setHidden(true);
    view()->addSubview(spinnerBackgroundView);
    spinner = make<ActivityIndicatorView>(ActivityIndicatorView::Style::kWhiteLarge);
    spinner->setCenter(view()->center());
    spinner->setHidden(true);
    view()->addSubview(spinner);
  }
  void viewWillAppear(bool) override { events().push_back("home.viewWillAppear"); }
  void viewDidAppear(bool) override { events().push_back("home.viewDidAppear"); }
  void viewWillDisappear(bool) override { events().push_back("home.viewWillDisappear"); }
  void prepareForSegue(StoryboardSegue& segue, const Value&) override {
    events().push_back("prepare:" + segue.identifier());
  }

  void ask() {
    auto alert = AlertController::alertControllerWithTitle(
        "Enter Your Class Code", "Your teacher will give you a code.", AlertController::Style::kAlert);
    alert->addAction(AlertAction::actionWithTitle("Cancel", AlertAction::Style::kCancel, nullptr));
    // The handler holds the alert weakly so it does not keep its own alert alive. If the alert is
    // already gone, the code is read as an empty string.
    std::weak_ptr<AlertController> weakAlert = alert;
    alert->addAction(
        AlertAction::actionWithTitle("OK", AlertAction::Style::kDefault, [this, weakAlert](auto&) {
          auto shown = weakAlert.lock();
          const auto code = shown ? shown->textFields().front()->text() : std::string();
          greeting->setText("Code " + code);
          // This logs whether anything is still presented. Tests expect 0, because the alert is
          // dismissed before the handler runs.
          events().push_back("ok presented=" + std::to_string(presentedViewController() != nullptr));
        }));
    alert->addTextFieldWithConfigurationHandler([](TextField& field) {
      field.setPlaceholder("e.g. 12345");
      // A number pad keyboard makes the field reject any insertion that contains non-digits.
      field.setKeyboardType(TextInput::KeyboardType::kNumberPad);
    });
    presentViewController(alert, true);
  }

  std::shared_ptr<Label> greeting;
  std::shared_ptr<TextField> codeField;
  std::shared_ptr<SegmentedControl> modes;
  std::shared_ptr<Button> askButton;
  std::shared_ptr<View> spinnerBackgroundView;
  std::shared_ptr<ActivityIndicatorView> spinner;
};

class DetailController : public ViewController, public TextViewDelegate {
 public:
  explicit DetailController(Passkey key) : ViewController(key) {
    exposeOutlet("notes", notes);
    exposeSelector("backPressed:", [this] { performSegueWithIdentifier("detailToHome", {}); });
  }
  // The delegate is set in viewDidLoad, once the notes outlet has been connected.
  void viewDidLoad() override { notes->setDelegate(self<DetailController>()); }

  void textViewDidBeginEditing(TextView& view) override {
    events().push_back("begin");
    // The placeholder text is stored as real text, so it is cleared only when the text matches it
    // exactly.
    if (view.text() == "Ask a question...") view.setText("");
  }
  bool textViewShouldChangeTextInRange(TextView& view, TextRange, const std::string& text) override {
    events().push_back("should:" + text);
    // Only a newline is treated as submit. The view resigns, the text is logged, and returning
    // false keeps the newline out of the text.
    if (text != "\n") return true;
    view.resignFirstResponder();
    events().push_back("submit:" + view.text());
    return false;
  }
  void textViewDidEndEditing(TextView& view) override {
    events().push_back("end");
    // An empty text view gets the placeholder back when editing ends.
    if (view.text().empty()) view.setText("Ask a question...");
  }

  std::shared_ptr<TextView> notes;
};

class TestAppDelegate : public ApplicationDelegate {
 public:
  explicit TestAppDelegate(Passkey key) : ApplicationDelegate(key) {}
  bool applicationDidFinishLaunchingWithOptions(Application&,
                                                const std::optional<Dictionary>& options) override {
    events().push_back(std::string("delegate.launch window=") + (window() ? "yes" : "no") +
                       " options=" + (options ? "yes" : "no"));
    // Returning false is only logged here; the launch callbacks still record their events.
    return false;
  }
  void applicationDidBecomeActive(Application&) override { events().push_back("delegate.active"); }
  void applicationWillResignActive(Application&) override { events().push_back("delegate.resign"); }
  void applicationDidEnterBackground(Application&) override { events().push_back("delegate.background"); }
  void applicationWillEnterForeground(Application&) override { events().push_back("delegate.foreground"); }
  void applicationWillTerminate(Application&) override { events().push_back("delegate.terminate"); }
  bool applicationOpenURL(Application&, const std::string& url, const std::optional<std::string>& source,
                          const Value&) override {
    // A missing source is logged as "nil", and only URLs that begin with "tavolin:" are accepted.
    events().push_back("delegate.open " + url + " from " + source.value_or("nil"));
    return url.starts_with("tavolin:");
  }
};

inline void registerTestClasses() {
  Storyboard::registerViewControllerClass<HomeController>("Test.HomeController");
  Storyboard::registerViewControllerClass<ListController>("Test.ListController");
  Storyboard::registerViewControllerClass<StatusController>("Test.StatusController");
  Storyboard::registerViewControllerClass<DetailController>("Test.DetailController");
  Storyboard::registerCellClass<RowCell>("Test.RowCell");
  ApplicationLoop::registerDelegateClass<TestAppDelegate>("Test.AppDelegate");
}

}  // namespace uikit_test
