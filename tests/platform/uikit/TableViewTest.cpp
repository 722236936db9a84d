/*
 * Tests the table view of the list screen inside the storyboard's home scene. SetUp shows "home",
 * takes its first child controller as the ListController and keeps that controller's table view.
 * Each test then drives the table through the list's rows and delegate methods. Together they
 * check which rows get cells, how pooled cells are reused, how batch updates are validated, and
 * how row actions, selection and dequeue errors behave.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/platform/uikit/UIKitFixture.h"

namespace uikit_test {
namespace {

class TableViewTest : public UIKitFixture {
 protected:
  void SetUp() override {
    UIKitFixture::SetUp();
    home = show<HomeController>("home");
    list = std::dynamic_pointer_cast<ListController>(home->childViewControllers()[0]);
    table = list->tableView();
  }
  std::shared_ptr<HomeController> home;
  std::shared_ptr<ListController> list;
  std::shared_ptr<TableView> table;
};

TEST_F(TableViewTest, OnlyRowsInsideTheViewportHaveCells) {
  // 400 points of table, rows of 40.
  const auto visible = table->indexPathsForVisibleRows();
  // The table is 400 points tall and each row is 40, so 400 / 40 gives exactly rows 0 through 9.
  ASSERT_EQ(visible.size(), 10u);
  EXPECT_EQ(visible.front(), (IndexPath{0, 0}));
  EXPECT_EQ(std::dynamic_pointer_cast<RowCell>(table->cellForRowAtIndexPath({0, 9}))->titleLabel->text(),
            "Row 9");
  // Row 10 starts at 400 points, just below the viewport, so it has no cell.
  EXPECT_FALSE(table->cellForRowAtIndexPath({0, 10}));
  // After a 100-point scroll the viewport covers 100 to 500 points. That is rows 2 (from 80)
  // through 12 (from 480), so row 2 comes first and row 11 now has a cell.
  table->userScroll(100);
  EXPECT_EQ(table->indexPathsForVisibleRows().front(), (IndexPath{0, 2}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 11}));
}

TEST_F(TableViewTest, ReusedCellsKeepTheirState) {
  // made() counts only cells built from the nib, in awakeFromNib, and it is static across tests,
  // so only the change from this value matters.
  const int made = RowCell::made();
  auto cell = std::dynamic_pointer_cast<RowCell>(table->cellForRowAtIndexPath({0, 0}));
  // This reaches the list's likePressed:, which finds the cell by the button's tag and flips an
  // unset liked to true.
  cell->likeButton->sendActionsForControlEvents(Control::kTouchUpInside);
  EXPECT_EQ(cell->liked, true);
  EXPECT_EQ(cell->likeButton->currentTitle(), "Liked");
  // The data source sets the title, the tag and the target on every dequeued cell but never
  // touches liked, so that state survives the reload.
  table->reloadData();
  EXPECT_EQ(RowCell::made(), made);  // every row came from the pool
  std::set<std::shared_ptr<TableViewCell>> cells;
  for (const auto& visible : table->visibleCells()) cells.insert(visible);
  EXPECT_TRUE(cells.contains(cell));
  EXPECT_EQ(cell->liked, true);
  // The target was added again for the new row, but not twice.
  EXPECT_EQ(cell->likeButton->targetActionCount(), 1u);
}

TEST_F(TableViewTest, BatchUpdatesWithAWrongRowCountRaiseAndChangeNothing) {
  // The list loses one row while the batch deletes two. The check is 20 - 2 = 18, which is not the
  // 19 rows the data source now reports.
  table->beginUpdates();
  list->rows.pop_back();
  table->deleteRowsAtIndexPaths({{0, 3}, {0, 4}}, TableView::RowAnimation::kAutomatic);
  try {
    table->endUpdates();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.name(), "NSInternalInconsistencyException");
    EXPECT_EQ(
        e.reason(),
        "Invalid update: invalid number of rows in section 0.  The number of rows contained in an existing "
        "section after the update (19) must be equal to the number of rows contained in that section before "
        "the update (20), plus or minus the number of rows inserted or deleted from that section (0 "
        "inserted, "
        "2 deleted) and plus or minus the number of rows moved into or out of that section (0 moved in, 0 "
        "moved out).");
  }
  // The rejected batch leaves the table's own count at 20, even though the list already holds 19
  // rows.
  EXPECT_EQ(table->numberOfRowsInSection(0), 20);

  // In each case the row counts balance, so only the index range check can fail. For example, 20 -
  // 1 = 19 for the delete, and 20 + 1 = 21 for the insert of row 21, which is not below 21.
  struct Case {
    const char* name;
    std::vector<IndexPath> deletes, inserts;
    long rowsAfter;
    const char* reason;
  } cases[] = {
      {"delete past the end",
       {{0, 20}},
       {},
       19,
       "attempt to delete row 20 from section 0 which only contains 20 rows before the update"},
      {"insert past the end",
       {},
       {{0, 21}},
       21,
       "attempt to insert row 21 into section 0, but there are only 21 rows in section 0 after the update"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list->rows.assign(static_cast<std::size_t>(c.rowsAfter), "x");
    table->beginUpdates();
    table->deleteRowsAtIndexPaths(c.deletes, TableView::RowAnimation::kNone);
    table->insertRowsAtIndexPaths(c.inserts, TableView::RowAnimation::kNone);
    try {
      table->endUpdates();
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.reason(), c.reason);
    }
    // This restores 20 rows so that the next case again starts level with the table's unchanged
    // count of 20.
    list->rows.assign(20, "x");
  }

  // In a consistent batch the data source and the delete each drop one row, so the count goes from
  // 20 to 19.
  list->rows.erase(list->rows.begin());
  table->beginUpdates();
  table->deleteRowsAtIndexPaths({{0, 0}}, TableView::RowAnimation::kAutomatic);
  table->endUpdates();
  EXPECT_EQ(table->numberOfRowsInSection(0), 19);
}

TEST_F(TableViewTest, RowActionsAndSelectionGoThroughTheDelegate) {
  // The list's edit-actions method supplies a single "Remove" action.
  auto actions = table->rowActionsForRowAtIndexPath({0, 2});
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0]->title(), "Remove");
  table->userOpenRowActions({0, 2});
  EXPECT_TRUE(list->isEditing());
  // The handler erases row 2 from the list, deletes that path from the table and ends editing, so
  // row 2 then shows the old "Row 3".
  actions[0]->perform({0, 2});
  EXPECT_FALSE(list->isEditing());
  EXPECT_EQ(table->numberOfRowsInSection(0), 19);
  EXPECT_EQ(std::dynamic_pointer_cast<RowCell>(table->cellForRowAtIndexPath({0, 2}))->titleLabel->text(),
            "Row 3");

  // The delegate finds the parent's "greeting" outlet by key and writes the name of the selected
  // row. Row 1 is unchanged because the removal was at row 2.
  table->userSelectRow({0, 1});
  EXPECT_EQ(home->greeting->text(), "Selected Row 1");
  EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, 1}));
  table->deselectRowAtIndexPath({0, 1}, true);
  EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST_F(TableViewTest, DequeueingAnUnregisteredIdentifierRaises) {
  // Without an index path, an unregistered identifier yields null; with one, the same lookup
  // raises.
  EXPECT_EQ(table->dequeueReusableCellWithIdentifier("none"), nullptr);
  EXPECT_THROW(table->dequeueReusableCellWithIdentifier("none", {0, 0}), Exception);
}

}  // namespace
}  // namespace uikit_test
