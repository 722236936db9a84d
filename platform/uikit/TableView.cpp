/*
 * Shows data-source rows as pooled cells placed by a scroll offset, and applies batched row
 * updates. Counts are fetched lazily once, then computeGeometry turns them and the header, section
 * and row heights into per-row tops and heights. layoutCells uses that geometry to find the rows
 * in the viewport, returns departed cells to the pool by reuse identifier and asks the data source
 * for new ones. beginUpdates snapshots the counts, insert and delete calls collect index paths,
 * and the outermost endUpdates refetches and checks them, then either rebuilds the visible cells
 * or restores the old counts and rethrows.
 */
#include "platform/uikit/TableView.h"

#include <algorithm>

namespace platform {
namespace {

// Formats counts and indices for the exception messages below.
std::string number(long value) {
  return std::to_string(value);
}

}  // namespace

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
  if (headerView_) headerView_->removeFromSuperview();
  headerView_ = std::move(view);
  if (headerView_) {
    // It keeps its own height: the table only sets its width and place.
    headerView_->setFillsSuperview(false);
    addSubview(headerView_);
  }
  // Before the first load, loadCountsIfNeeded builds the geometry later; a loaded table recomputes
  // now because every row top is shifted by the header's height.
  if (loaded_) computeGeometry();
  setNeedsLayout();
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
  if (footerView_) footerView_->removeFromSuperview();
  footerView_ = std::move(view);
  if (footerView_) {
    // It keeps its own height: the table only sets its width and place.
    footerView_->setFillsSuperview(false);
    addSubview(footerView_);
  }
  // The footer height only adds to the total content height, which placeSupplementaryViews uses to
  // pin the footer at the bottom.
  if (loaded_) computeGeometry();
  setNeedsLayout();
}

// The refresh control takes no part in the geometry, so nothing is recomputed.
void TableView::setRefreshControl(std::shared_ptr<RefreshControl> control) {
  if (refreshControl_) refreshControl_->removeFromSuperview();
  refreshControl_ = std::move(control);
  if (refreshControl_) addSubview(refreshControl_);
}

// A second registration for the same identifier replaces the first.
void TableView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
  registrations_[reuseIdentifier] = std::move(factory);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(
    const std::string& reuseIdentifier) {
  // Pooled cells come back last-in first-out, and only these get prepareForReuse; freshly made
  // cells do not.
  if (auto found = pool_.find(reuseIdentifier); found != pool_.end() && !found->second.empty()) {
    auto cell = std::move(found->second.back());
    found->second.pop_back();
    cell->prepareForReuse();
    return cell;
  }
  if (auto registration = registrations_.find(reuseIdentifier); registration != registrations_.end()) {
    // Whatever the factory returns is passed on, including an empty pointer.
    return registration->second(reuseIdentifier);
  }
  return nullptr;
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(
    const std::string& reuseIdentifier, const IndexPath& /*indexPath*/) {
  auto cell = dequeueReusableCellWithIdentifier(reuseIdentifier);
  if (!cell) {
    Exception::raise(Exception::kInternalInconsistency,
                     "unable to dequeue a cell with identifier " + reuseIdentifier +
                         " - must register a nib or a class for the identifier or connect a prototype cell "
                         "in a storyboard");
  }
  return cell;
}

// Negative counts from the data source are clamped to zero, so a reply of -2 sections yields no
// sections; with no data source the table has no sections at all.
void TableView::fetchCounts() {
  counts_.clear();
  auto source = dataSource();
  if (!source) return;
  const long sections = std::max(0L, source->numberOfSectionsInTableView(*this));
  for (long section = 0; section < sections; ++section) {
    counts_.push_back(std::max(0L, source->tableViewNumberOfRowsInSection(*this, section)));
  }
}

void TableView::loadCountsIfNeeded() {
  if (loaded_) return;
  // Setting loaded_ before fetching means a data source that calls back into numberOfSections or
  // numberOfRowsInSection while being asked gets the partial counts instead of starting another
  // fetch.
  loaded_ = true;
  fetchCounts();
  computeGeometry();
}

// The delegate's height wins, else rowHeight_. An automatic result, whether from the delegate or
// from rowHeight_, falls back to the delegate's estimate, then a positive estimatedRowHeight_,
// then 44; for example rowHeight_ -1 with no delegate and estimatedRowHeight_ 0 gives 44. Any
// other negative result ends up as 0.
double TableView::heightForRow(TableViewDelegate* delegate, const IndexPath& indexPath) {
  std::optional<double> height;
  if (delegate) height = delegate->tableViewHeightForRowAtIndexPath(*this, indexPath);
  double value = height.value_or(rowHeight_);
  if (value == kAutomaticDimension) {
    std::optional<double> estimate;
    if (delegate) estimate = delegate->tableViewEstimatedHeightForRowAtIndexPath(*this, indexPath);
    value = estimate.value_or(estimatedRowHeight_ > 0 ? estimatedRowHeight_ : 44);
  }
  return std::max(0.0, value);
}

// Rows stack from the header's bottom, and each section's delegate header height is added as empty
// space before its rows. Example: header 100, section 0 header 20, two 44-point rows give tops 120
// and 164, and a 30-point footer makes the height 238.
void TableView::computeGeometry() {
  auto delegate = delegate_.lock();
  geometry_ = {};
  double y = headerView_ ? headerView_->frame().height() : 0;
  geometry_.top = y;
  for (long section = 0; section < static_cast<long>(counts_.size()); ++section) {
    if (delegate) y += std::max(0.0, delegate->tableViewHeightForHeaderInSection(*this, section).value_or(0));
    auto& tops = geometry_.rowTops.emplace_back();
    auto& heights = geometry_.rowHeights.emplace_back();
    tops.reserve(static_cast<std::size_t>(counts_[static_cast<std::size_t>(section)]));
    heights.reserve(tops.capacity());
    for (long row = 0; row < counts_[static_cast<std::size_t>(section)]; ++row) {
      const double height = heightForRow(delegate.get(), {section, row});
      tops.push_back(y);
      heights.push_back(height);
      y += height;
    }
  }
  if (footerView_) y += footerView_->frame().height();
  geometry_.height = y;
}

// Detached cells go into the pool unprepared; prepareForReuse runs only when one is dequeued
// again.
void TableView::recycleAllCells() {
  for (auto& [indexPath, cell] : visible_) {
    cell->superview_.reset();
    pool_[cell->reuseIdentifier()].push_back(std::move(cell));
  }
  visible_.clear();
}

void TableView::layoutCells() {
  loadCountsIfNeeded();
  // wanted is built section by section and row by row, which the binary_search below depends on.
  const auto wanted = indexPathsForVisibleRows();
  // Cells that left the viewport go back to the pool before new ones are asked for.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (std::ranges::binary_search(wanted, it->first)) {
      ++it;
      continue;
    }
    it->second->superview_.reset();
    pool_[it->second->reuseIdentifier()].push_back(std::move(it->second));
    it = visible_.erase(it);
  }
  auto source = dataSource();
  auto delegate = delegate_.lock();
  auto me = self<View>();
  for (const auto& indexPath : wanted) {
    // Rows that already have a cell keep it and its frame; with no data source, no new cells are
    // made.
    if (visible_.contains(indexPath) || !source) continue;
    auto cell = source->tableViewCellForRowAtIndexPath(*this, indexPath);
    if (!cell) {
      const auto* sourceObject = dynamic_cast<const Object*>(source.get());
      Exception::raise(Exception::kInternalInconsistency,
                       "UITableView (" + description() + ") failed to obtain a cell from its dataSource (" +
                           (sourceObject ? sourceObject->description() : std::string("nil")) + ")");
    }
    const auto section = static_cast<std::size_t>(indexPath.section);
    const auto row = static_cast<std::size_t>(indexPath.row);
    // Each cell takes the table's full width and its row's precomputed top and height.
    cell->setFrame(
        Rect::make(0, geometry_.rowTops[section][row], frame().width(), geometry_.rowHeights[section][row]));
    // A pooled cell may carry another row's selection, so the state is set from selected_ every
    // time, without animation.
    cell->setSelected(selected_ == indexPath, false);
    cell->superview_ = me;
    visible_[indexPath] = cell;
    // The delegate hears willDisplay after the cell is placed and marked visible but before the
    // cell lays itself out.
    if (delegate) delegate->tableViewWillDisplayCell(*this, *cell, indexPath);
    cell->layoutIfNeeded();
  }
  // The header sits at 0 and the footer ends at the content height; both keep their own heights
  // and take the table's width.
  placeSupplementaryViews();
}

void TableView::placeSupplementaryViews() {
  if (headerView_) {
    auto frame = headerView_->frame();
    headerView_->setFrame(Rect::make(0, 0, this->frame().width(), frame.height()));
  }
  if (footerView_) {
    auto frame = footerView_->frame();
    footerView_->setFrame(
        Rect::make(0, geometry_.height - frame.height(), this->frame().width(), frame.height()));
  }
}

void TableView::layoutSubviews() {
  layoutCells();
}

// Unlike loadCountsIfNeeded, this always refetches, and recycling every cell makes each visible
// row ask the data source again.
void TableView::reloadData() {
  loaded_ = true;
  fetchCounts();
  computeGeometry();
  recycleAllCells();
  // The short-circuit checks the section before indexing counts_; for example selection {1, 3}
  // with counts [5] is cleared because section 1 no longer exists.
  if (selected_ && (selected_->section >= static_cast<long>(counts_.size()) ||
                    selected_->row >= counts_[static_cast<std::size_t>(selected_->section)])) {
    selected_.reset();
  }
  layoutCells();
}

void TableView::beginUpdates() {
  // Nested calls only deepen the count; only the outermost call snapshots the counts and clears
  // the pending paths.
  if (updateDepth_++ > 0) return;
  loadCountsIfNeeded();
  countsBeforeUpdate_ = counts_;
  inserted_.clear();
  deleted_.clear();
}

// Three checks: the section count must not change, deletes must name rows that existed before and
// inserts rows that exist after, and each section's new count must equal old plus inserts minus
// deletes. Example: before [3], after [4], one insert in section 0 gives 3 + 1 - 0 = 4 and passes.
void TableView::checkUpdates(const std::vector<long>& before, const std::vector<long>& after) const {
  if (before.size() != after.size()) {
    Exception::raise(
        Exception::kInternalInconsistency,
        "Invalid update: invalid number of sections.  The number of sections contained in the "
        "table view after the update (" +
            number(static_cast<long>(after.size())) +
            ") must be equal to the number of sections contained in the table view before the "
            "update (" +
            number(static_cast<long>(before.size())) +
            "), plus or minus the number of sections inserted or deleted (0 inserted, 0 deleted).");
  }
  for (const auto& path : deleted_) {
    if (path.section >= static_cast<long>(before.size()) || path.row < 0 ||
        path.row >= before[static_cast<std::size_t>(path.section)]) {
      const long rows = path.section < static_cast<long>(before.size())
                            ? before[static_cast<std::size_t>(path.section)]
                            : 0;
      Exception::raise(Exception::kInternalInconsistency,
                       "attempt to delete row " + number(path.row) + " from section " + number(path.section) +
                           " which only contains " + number(rows) + " rows before the update");
    }
  }
  for (const auto& path : inserted_) {
    if (path.section >= static_cast<long>(after.size()) || path.row < 0 ||
        path.row >= after[static_cast<std::size_t>(path.section)]) {
      const long rows =
          path.section < static_cast<long>(after.size()) ? after[static_cast<std::size_t>(path.section)] : 0;
      Exception::raise(Exception::kInternalInconsistency,
                       "attempt to insert row " + number(path.row) + " into section " + number(path.section) +
                           ", but there are only " + number(rows) + " rows in section " +
                           number(path.section) + " after the update");
    }
  }
  for (std::size_t section = 0; section < after.size(); ++section) {
    // Counts the pending paths that fall in the current section; a reload puts the same path in
    // both lists, so it nets to zero.
    const auto in = [&](const std::vector<IndexPath>& paths) {
      return static_cast<long>(std::ranges::count_if(
          paths, [&](const IndexPath& path) { return path.section == static_cast<long>(section); }));
    };
    const long insertedCount = in(inserted_);
    const long deletedCount = in(deleted_);
    if (after[section] != before[section] + insertedCount - deletedCount) {
      Exception::raise(
          Exception::kInternalInconsistency,
          "Invalid update: invalid number of rows in section " + number(static_cast<long>(section)) +
              ".  The number of rows contained in an existing section after the update (" +
              number(after[section]) +
              ") must be equal to the number of rows contained in that section before the update (" +
              number(before[section]) +
              "), plus or minus the number of rows inserted or deleted from that section (" +
              number(insertedCount) + " inserted, " + number(deletedCount) +
              " deleted) and plus or minus the number of rows moved into or out of that section (0 moved in, "
              "0 "
              "moved out).");
    }
  }
}

void TableView::endUpdates() {
  // An endUpdates without a matching beginUpdates is ignored, and inner ones only decrease the
  // depth.
  if (updateDepth_ == 0) return;
  if (--updateDepth_ > 0) return;
  fetchCounts();
  const auto before = std::move(countsBeforeUpdate_);
  try {
    checkUpdates(before, counts_);
  } catch (...) {
    // The table keeps showing what it showed before the refused update.
    counts_ = before;
    inserted_.clear();
    deleted_.clear();
    throw;
  }
  inserted_.clear();
  deleted_.clear();
  computeGeometry();
  // An open swipe on a row that no longer exists is dropped without telling the delegate.
  if (swipedRow_ && (swipedRow_->section >= static_cast<long>(counts_.size()) ||
                     swipedRow_->row >= counts_[static_cast<std::size_t>(swipedRow_->section)])) {
    swipedRow_.reset();
  }
  // A successful update always clears the selection, even when the selected row survives.
  selected_.reset();
  // Every visible cell is recycled so each row on screen is fetched from the data source again.
  recycleAllCells();
  layoutCells();
}

// Each call wraps itself in begin and end: inside an outer batch it only adds paths, outside one
// it is checked at once. The animation is ignored.
void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, RowAnimation) {
  beginUpdates();
  inserted_.insert(inserted_.end(), indexPaths.begin(), indexPaths.end());
  endUpdates();
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, RowAnimation) {
  beginUpdates();
  deleted_.insert(deleted_.end(), indexPaths.begin(), indexPaths.end());
  endUpdates();
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, RowAnimation) {
  // A reload is a delete and an insert of the same rows, checked the same way.
  beginUpdates();
  deleted_.insert(deleted_.end(), indexPaths.begin(), indexPaths.end());
  inserted_.insert(inserted_.end(), indexPaths.begin(), indexPaths.end());
  endUpdates();
}

long TableView::numberOfSections() {
  loadCountsIfNeeded();
  return static_cast<long>(counts_.size());
}

long TableView::numberOfRowsInSection(long section) {
  loadCountsIfNeeded();
  // An out-of-range section answers 0 rows rather than raising.
  if (section < 0 || section >= static_cast<long>(counts_.size())) return 0;
  return counts_[static_cast<std::size_t>(section)];
}

// Looks only at visible cells and does not trigger a load.
std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(const IndexPath& indexPath) const {
  const auto found = visible_.find(indexPath);
  return found == visible_.end() ? nullptr : found->second;
}

// Before the first load the geometry is empty and no rows are returned, since this const method
// does not load. upper_bound finds the first top past the viewport's top, and one step back lands
// on the row containing it. Example: tops 0, 44, 88, heights 44, offset 50, frame height 100 give
// rows 1 and 2.
std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> paths;
  const double top = contentOffset_.y;
  const double bottom = top + frame().height();
  for (std::size_t section = 0; section < geometry_.rowTops.size(); ++section) {
    const auto& tops = geometry_.rowTops[section];
    const auto& heights = geometry_.rowHeights[section];
    // The first row whose bottom lies below the viewport's top.
    auto first = std::ranges::upper_bound(tops, top) - tops.begin();
    if (first > 0) --first;
    for (auto row = static_cast<std::size_t>(first); row < tops.size() && tops[row] < bottom; ++row) {
      // Zero-height rows inside the viewport count as visible even though their bottom equals
      // their top.
      if (tops[row] + heights[row] > top || heights[row] == 0) {
        paths.push_back({static_cast<long>(section), static_cast<long>(row)});
      }
    }
  }
  return paths;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
  std::vector<std::shared_ptr<TableViewCell>> cells;
  for (const auto& [path, cell] : visible_) cells.push_back(cell);
  return cells;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
  for (const auto& [path, visibleCell] : visible_) {
    // Matches by object identity, so only a cell currently on screen is found.
    if (visibleCell.get() == &cell) return path;
  }
  return std::nullopt;
}

Rect TableView::rectForRowAtIndexPath(const IndexPath& indexPath) {
  loadCountsIfNeeded();
  // An out-of-range path yields a default Rect instead of raising.
  if (indexPath.section < 0 || indexPath.section >= static_cast<long>(geometry_.rowTops.size())) return {};
  const auto section = static_cast<std::size_t>(indexPath.section);
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(geometry_.rowTops[section].size())) return {};
  const auto row = static_cast<std::size_t>(indexPath.row);
  return Rect::make(0, geometry_.rowTops[section][row], frame().width(), geometry_.rowHeights[section][row]);
}

std::size_t TableView::reusePoolSize(const std::string& reuseIdentifier) const {
  const auto found = pool_.find(reuseIdentifier);
  return found == pool_.end() ? 0 : found->second.size();
}

void TableView::setContentOffset(Point offset) {
  // An unchanged offset skips both the layout and the scrollViewDidScroll callback.
  if (offset == contentOffset_) return;
  contentOffset_ = offset;
  layoutCells();
  if (auto delegate = delegate_.lock()) delegate->scrollViewDidScroll(*this);
}

double TableView::contentHeight() {
  loadCountsIfNeeded();
  return geometry_.height;
}

void TableView::scrollToRowAtIndexPath(const IndexPath& indexPath) {
  const auto rect = rectForRowAtIndexPath(indexPath);
  auto offset = contentOffset_;
  // Rows above the viewport align to its top, rows below align to its bottom, and rows already
  // fully shown leave the offset as is. Example: frame height 100, offset 0, row spanning 132 to
  // 176 gives offset 76.
  if (rect.minY() < offset.y) {
    offset.y = rect.minY();
  } else if (rect.maxY() > offset.y + frame().height()) {
    offset.y = rect.maxY() - frame().height();
  }
  setContentOffset(offset);
}

void TableView::setEditing(bool editing, bool /*animated*/) {
  editing_ = editing;
  // Leaving editing closes an open swipe without any delegate call.
  if (!editing) swipedRow_.reset();
}

void TableView::selectRowAtIndexPath(const std::optional<IndexPath>& indexPath, bool animated) {
  if (selected_) {
    // Only rows with a visible cell are redrawn here; others get their state when layoutCells next
    // places them.
    if (auto cell = cellForRowAtIndexPath(*selected_)) cell->setSelected(false, animated);
  }
  selected_ = indexPath;
  if (selected_) {
    if (auto cell = cellForRowAtIndexPath(*selected_)) cell->setSelected(true, animated);
  }
}

void TableView::deselectRowAtIndexPath(const IndexPath& indexPath, bool animated) {
  // Deselecting a row that is not the selected one does nothing.
  if (selected_ != indexPath) return;
  if (auto cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(false, animated);
  selected_.reset();
}

void TableView::userSelectRow(const IndexPath& indexPath) {
  // Out-of-range rows are ignored; numberOfRowsInSection answers 0 for a bad section, so that case
  // is covered too.
  if (indexPath.row < 0 || indexPath.row >= numberOfRowsInSection(indexPath.section)) return;
  // Holding a strong reference keeps the table alive through delegate callbacks that may drop the
  // last other reference.
  auto keep = self<TableView>();
  selectRowAtIndexPath(indexPath, false);
  if (auto delegate = delegate_.lock()) delegate->tableViewDidSelectRowAtIndexPath(*this, indexPath);
}

void TableView::userScroll(double dy) {
  auto keep = self<TableView>();
  dragging_ = true;
  // The offset stays between 0 and content height minus frame height; with content 500, frame 300
  // and offset 150, a dy of 100 stops at 200.
  const double limit = std::max(0.0, contentHeight() - frame().height());
  // dragging_ is true during setContentOffset, so scrollViewDidScroll sees isDragging as true.
  setContentOffset({contentOffset_.x, std::clamp(contentOffset_.y + dy, 0.0, limit)});
  dragging_ = false;
  if (auto delegate = delegate_.lock()) delegate->scrollViewDidEndDragging(*this, false);
}

std::vector<std::shared_ptr<TableViewRowAction>> TableView::rowActionsForRowAtIndexPath(
    const IndexPath& indexPath) {
  auto delegate = delegate_.lock();
  auto source = dataSource();
  // The data source can veto actions for a row before the delegate is asked.
  if (source && !source->tableViewCanEditRowAtIndexPath(*this, indexPath)) return {};
  if (delegate) {
    if (auto actions = delegate->tableViewEditActionsForRowAtIndexPath(*this, indexPath)) return *actions;
  }
  // With no delegate the style defaults to delete, so the row gets the Delete action.
  const auto style = delegate ? delegate->tableViewEditingStyleForRowAtIndexPath(*this, indexPath)
                              : TableViewCell::EditingStyle::kDelete;
  if (style != TableViewCell::EditingStyle::kDelete) return {};
  // The action holds the table weakly, so it does not keep the table alive and does nothing once
  // the table is gone.
  std::weak_ptr<TableView> weak = self<TableView>();
  return {TableViewRowAction::rowActionWithStyle(
      TableViewRowAction::Style::kDestructive, "Delete",
      [weak](const std::shared_ptr<TableViewRowAction>&, const IndexPath& path) {
        auto table = weak.lock();
        if (!table) return;
        if (auto dataSource = table->dataSource()) {
          dataSource->tableViewCommitEditingStyle(*table, TableViewCell::EditingStyle::kDelete, path);
        }
      })};
}

void TableView::userOpenRowActions(const IndexPath& indexPath) {
  // Reopening the row already open does nothing; opening another row first closes the old one, so
  // the delegate hears did-end for it before will-begin for the new one.
  if (swipedRow_ == indexPath) return;
  if (swipedRow_) userCloseRowActions();
  auto keep = self<TableView>();
  swipedRow_ = indexPath;
  if (auto delegate = delegate_.lock()) delegate->tableViewWillBeginEditingRowAtIndexPath(*this, indexPath);
}

void TableView::userCloseRowActions() {
  if (!swipedRow_) return;
  auto keep = self<TableView>();
  // The row is copied before the reset, so the delegate receives it while rowWithOpenActions
  // already reports none.
  const auto row = swipedRow_;
  swipedRow_.reset();
  if (auto delegate = delegate_.lock()) delegate->tableViewDidEndEditingRowAtIndexPath(*this, row);
}

}  // namespace platform
