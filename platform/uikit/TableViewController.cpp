/*
 * Makes the controller's root view a table and wires the table back to the controller. loadView
 * builds the table, or loads it from the storyboard, takes the data source and delegate slots only
 * if they are empty, and hands over any refresh control set before the view existed.
 * viewWillAppear reloads the data on the first appearance only, and editing state is mirrored onto
 * the table.
 */
#include "platform/uikit/TableViewController.h"

#include "platform/uikit/Screen.h"

namespace platform {

std::shared_ptr<TableView> TableViewController::tableView() {
  return std::dynamic_pointer_cast<TableView>(view());
}

void TableViewController::setRefreshControl(std::shared_ptr<RefreshControl> control) {
  refreshControl_ = std::move(control);
  if (auto table = tableView()) table->setRefreshControl(refreshControl_);
}

void TableViewController::loadView() {
  if (storyboard()) {
    ViewController::loadView();
  } else {
    setView(make<TableView>(Screen::mainScreen().bounds(), style_));
  }
  // A storyboard scene whose root is not a TableView raises here.
  auto table = std::dynamic_pointer_cast<TableView>(view());
  if (!table) {
    Exception::raise(Exception::kInternalInconsistency,
                     "-[UITableViewController loadView] loaded the scene but didn't get a UITableView.");
  }
  auto me = self<TableViewController>();
  // A data source or delegate already set, for example by the storyboard, is kept.
  if (!table->dataSource()) table->setDataSource(me);
  if (!table->delegate()) table->setDelegate(me);
  if (refreshControl_) table->setRefreshControl(refreshControl_);
}

void TableViewController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (!reloadedOnce_) {
    reloadedOnce_ = true;
    // Later appearances do not reload, since reloadedOnce_ is never set back to false.
    tableView()->reloadData();
  }
}

void TableViewController::setEditing(bool editing, bool animated) {
  ViewController::setEditing(editing, animated);
  tableView()->setEditing(editing, animated);
}

void TableViewController::tableViewWillBeginEditingRowAtIndexPath(TableView&, const IndexPath&) {
  setEditing(true, true);
}

void TableViewController::tableViewDidEndEditingRowAtIndexPath(TableView&, const std::optional<IndexPath>&) {
  setEditing(false, true);
}

}  // namespace platform
