#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/uikit/IndexPath.h"
#include "platform/uikit/RefreshControl.h"
#include "platform/uikit/TableViewCell.h"
#include "platform/uikit/TableViewDataSource.h"
#include "platform/uikit/TableViewDelegate.h"
#include "platform/uikit/TableViewRowAction.h"
#include "platform/uikit/View.h"

namespace platform {

// Rows in sections from a data source, cells for the rows inside the viewport from a reuse pool, and
// batch updates whose row counts are checked against the data source.
class TableView : public View {
 public:
  static constexpr double kAutomaticDimension = -1;
  enum class Style : long { kPlain = 0, kGrouped = 1 };
  enum class SeparatorStyle : long { kNone = 0, kSingleLine = 1 };
  enum class RowAnimation : long {
    kFade = 0,
    kRight = 1,
    kLeft = 2,
    kTop = 3,
    kBottom = 4,
    kNone = 5,
    kMiddle = 6,
    kAutomatic = 100
  };
  using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& reuseIdentifier)>;

  TableView(Passkey key, Rect frame = {}, Style style = Style::kPlain) : View(key, frame), style_(style) {}
  std::string kind() const override { return "table"; }

  Style style() const { return style_; }
  std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDataSource(const std::shared_ptr<TableViewDataSource>& dataSource) { dataSource_ = dataSource; }
  std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<TableViewDelegate>& delegate) { delegate_ = delegate; }

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double height) { rowHeight_ = height; }
  double estimatedRowHeight() const { return estimatedRowHeight_; }
  void setEstimatedRowHeight(double height) { estimatedRowHeight_ = height; }
  SeparatorStyle separatorStyle() const { return separatorStyle_; }
  void setSeparatorStyle(SeparatorStyle style) { separatorStyle_ = style; }
  std::optional<Color> separatorColor() const { return separatorColor_; }
  void setSeparatorColor(std::optional<Color> color) { separatorColor_ = color; }
  EdgeInsets separatorInset() const { return separatorInset_; }
  void setSeparatorInset(EdgeInsets insets) { separatorInset_ = insets; }

  const std::shared_ptr<View>& tableHeaderView() const { return headerView_; }
  void setTableHeaderView(std::shared_ptr<View> view);
  const std::shared_ptr<View>& tableFooterView() const { return footerView_; }
  void setTableFooterView(std::shared_ptr<View> view);
  const std::shared_ptr<RefreshControl>& refreshControl() const { return refreshControl_; }
  void setRefreshControl(std::shared_ptr<RefreshControl> control);

  // Prototype cells (from the storyboard) or registered classes, by reuse identifier.
  void registerCell(const std::string& reuseIdentifier, CellFactory factory);
  // A free cell of the pool, else a new one from the registration, else empty.
  std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier);
  // The same, but an identifier with nothing registered raises NSInternalInconsistencyException.
  std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& reuseIdentifier,
                                                                   const IndexPath& indexPath);

  void reloadData();
  void beginUpdates();
  // Checks the data source's new row counts against the inserts and deletes since beginUpdates.
  void endUpdates();
  void insertRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, RowAnimation animation);
  void deleteRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, RowAnimation animation);
  void reloadRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, RowAnimation animation);

  long numberOfSections();
  long numberOfRowsInSection(long section);
  // The cell of a row inside the viewport, else empty.
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(const IndexPath& indexPath) const;
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
  std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
  Rect rectForRowAtIndexPath(const IndexPath& indexPath);
  std::size_t reusePoolSize(const std::string& reuseIdentifier) const;

  Point contentOffset() const { return contentOffset_; }
  void setContentOffset(Point offset);
  double contentHeight();
  // Scrolls the least distance that shows the row whole.
  void scrollToRowAtIndexPath(const IndexPath& indexPath);

  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated);
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }

  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  void selectRowAtIndexPath(const std::optional<IndexPath>& indexPath, bool animated);
  void deselectRowAtIndexPath(const IndexPath& indexPath, bool animated);

  // What the user does; each tells the delegate as the platform does.
  void userSelectRow(const IndexPath& indexPath);
  // Drags by dy points, then lets go (without deceleration).
  void userScroll(double dy);
  // The row's actions: the delegate's, else one "Delete" when the row's editing style is delete.
  std::vector<std::shared_ptr<TableViewRowAction>> rowActionsForRowAtIndexPath(const IndexPath& indexPath);
  // Swipes a row open (the delegate hears will-begin-editing) or closes it again.
  void userOpenRowActions(const IndexPath& indexPath);
  void userCloseRowActions();
  std::optional<IndexPath> rowWithOpenActions() const { return swipedRow_; }

  void layoutSubviews() override;

 private:
  struct Geometry {
    double top = 0;  // where the rows of each section start
    std::vector<std::vector<double>> rowTops;
    std::vector<std::vector<double>> rowHeights;
    double height = 0;
  };

  void loadCountsIfNeeded();
  void fetchCounts();
  void computeGeometry();
  double heightForRow(TableViewDelegate* delegate, const IndexPath& indexPath);
  void recycleAllCells();
  void layoutCells();
  void placeSupplementaryViews();
  void checkUpdates(const std::vector<long>& before, const std::vector<long>& after) const;

  Style style_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> delegate_;
  double rowHeight_ = 44;
  double estimatedRowHeight_ = 0;
  SeparatorStyle separatorStyle_ = SeparatorStyle::kSingleLine;
  std::optional<Color> separatorColor_;
  EdgeInsets separatorInset_{0, 15, 0, 0};
  std::shared_ptr<View> headerView_;
  std::shared_ptr<View> footerView_;
  std::shared_ptr<RefreshControl> refreshControl_;

  std::unordered_map<std::string, CellFactory> registrations_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;

  bool loaded_ = false;
  std::vector<long> counts_;
  Geometry geometry_;
  int updateDepth_ = 0;
  std::vector<long> countsBeforeUpdate_;
  std::vector<IndexPath> inserted_;
  std::vector<IndexPath> deleted_;

  Point contentOffset_;
  bool editing_ = false;
  bool dragging_ = false;
  bool decelerating_ = false;
  std::optional<IndexPath> selected_;
  std::optional<IndexPath> swipedRow_;
};

}  // namespace platform
