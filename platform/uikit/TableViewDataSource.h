#pragma once

#include <memory>

#include "platform/uikit/IndexPath.h"
#include "platform/uikit/TableViewCell.h"

namespace platform {

class TableView;

// Where a table gets its sections, rows and cells.
class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual long numberOfSectionsInTableView(TableView&) { return 1; }
  virtual long tableViewNumberOfRowsInSection(TableView& tableView, long section) = 0;
  // Must not be empty: the table raises otherwise.
  virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& tableView,
                                                                        const IndexPath& indexPath) = 0;
  virtual bool tableViewCanEditRowAtIndexPath(TableView&, const IndexPath&) { return true; }
  virtual void tableViewCommitEditingStyle(TableView&, TableViewCell::EditingStyle, const IndexPath&) {}
};

}  // namespace platform
