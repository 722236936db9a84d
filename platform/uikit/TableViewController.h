#pragma once

#include <memory>

#include "platform/uikit/TableView.h"
#include "platform/uikit/TableViewDataSource.h"
#include "platform/uikit/TableViewDelegate.h"
#include "platform/uikit/ViewController.h"

namespace platform {

// A controller whose view is a table, and which is that table's data source and delegate.
class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  explicit TableViewController(Passkey key, TableView::Style style = TableView::Style::kPlain)
      : ViewController(key), style_(style) {}

  // The table view (loading the view when needed).
  std::shared_ptr<TableView> tableView();
  std::shared_ptr<RefreshControl> refreshControl() const { return refreshControl_; }
  void setRefreshControl(std::shared_ptr<RefreshControl> control);

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void setEditing(bool editing, bool animated) override;

  long tableViewNumberOfRowsInSection(TableView&, long) override { return 0; }
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, const IndexPath&) override {
    return nullptr;
  }
  // A swiped row puts the controller into editing, and closing it takes it out.
  void tableViewWillBeginEditingRowAtIndexPath(TableView&, const IndexPath&) override;
  void tableViewDidEndEditingRowAtIndexPath(TableView&, const std::optional<IndexPath>&) override;

 private:
  TableView::Style style_;
  std::shared_ptr<RefreshControl> refreshControl_;
  bool reloadedOnce_ = false;
};

}  // namespace platform
