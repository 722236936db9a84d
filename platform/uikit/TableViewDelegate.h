/*
 * Declares the callbacks a table sends to its delegate, each with a default so a delegate
 * overrides only what it needs. Height queries default to an empty answer. Editing queries default
 * to the delete style with indentation. Notifications default to doing nothing. Scroll callbacks
 * receive the table itself rather than a separate scroll view.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/uikit/IndexPath.h"
#include "platform/uikit/TableViewCell.h"
#include "platform/uikit/TableViewRowAction.h"

namespace platform {

class TableView;

// What a table asks and tells its delegate. An empty optional answer means "not implemented": the table
// then uses its own value.
class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  virtual std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, const IndexPath&) { return {}; }
  virtual std::optional<double> tableViewEstimatedHeightForRowAtIndexPath(TableView&, const IndexPath&) {
    return {};
  }
  virtual std::optional<double> tableViewHeightForHeaderInSection(TableView&, long) { return {}; }
  virtual std::optional<double> tableViewEstimatedHeightForHeaderInSection(TableView&, long) { return {}; }
  virtual void tableViewWillDisplayCell(TableView&, TableViewCell&, const IndexPath&) {}
  virtual void tableViewDidSelectRowAtIndexPath(TableView&, const IndexPath&) {}
  // Every row gets kDelete unless a subclass overrides this.
  virtual TableViewCell::EditingStyle tableViewEditingStyleForRowAtIndexPath(TableView&, const IndexPath&) {
    return TableViewCell::EditingStyle::kDelete;
  }
  virtual bool tableViewShouldIndentWhileEditingRowAtIndexPath(TableView&, const IndexPath&) { return true; }
  // An empty optional and an empty vector differ: the first means not implemented, the second a
  // list with no actions.
  virtual std::optional<std::vector<std::shared_ptr<TableViewRowAction>>>
  tableViewEditActionsForRowAtIndexPath(TableView&, const IndexPath&) {
    return {};
  }
  virtual void tableViewWillBeginEditingRowAtIndexPath(TableView&, const IndexPath&) {}
  // The path may be empty; TableViewController ignores it and only leaves editing.
  virtual void tableViewDidEndEditingRowAtIndexPath(TableView&, const std::optional<IndexPath>&) {}
  virtual void scrollViewDidScroll(TableView&) {}
  virtual void scrollViewDidEndDragging(TableView&, bool /*willDecelerate*/) {}
  virtual void scrollViewDidEndDecelerating(TableView&) {}
};

}  // namespace platform
