// The workbook store: cells, resizing, clearing and the two ReDim actions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fixture.h"
#include "images/slots.h"
#include "store/cells.h"
#include "store/layout.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "styles/style_table.h"

namespace tb {
namespace {

// A workbook from a new empty file, sized with the ReDim actions (the fixture's loadWorkbook).
class Store : public testing::WorkbookTest {
 protected:
  std::string text(int r, int c) {
    CellRecord& cell = workbook.grid.at(r, c);
    return std::string(cell.text(), cell.TextLength);
  }
};

TEST_F(Store, CellsKeepShortAndLongTextsAndReplaceThem) {
  loadWorkbook(2, 2);
  const std::string longText(255, 'x');
  put(1, 1, "R1C1", 3);
  put(1, 2, longText, 1);
  put(2, 1, std::string(14, 'a'), 0);  // the longest inline text
  put(2, 2, std::string(15, 'b'), 0);  // the shortest that needs a block
  EXPECT_EQ(text(1, 1), "R1C1");
  EXPECT_EQ(text(1, 2), longText);
  EXPECT_EQ(text(2, 1), std::string(14, 'a'));
  EXPECT_EQ(text(2, 2), std::string(15, 'b'));
  put(1, 2, "short again", 2);  // a long text replaced by a short one releases its block
  put(2, 2, std::string(200, 'c'), 2);
  EXPECT_EQ(text(1, 2), "short again");
  EXPECT_EQ(text(2, 2), std::string(200, 'c'));
  EXPECT_EQ(workbook.grid.at(1, 1).StyleIndex, 3);
}

struct RedimCase {
  bool rows;
  int32_t count;
  const char* result;
  int32_t rowsAfter, columnsAfter;
};

TEST_F(Store, RedimChecksItsCountAndTurnsOneIntoTwo) {
  const RedimCase cases[] = {
      {true, 1, "1", 2, 5},         {true, 0, "-1", 4, 5},  {true, 16385, "-1", 4, 5},
      {true, 16384, "1", 16384, 5}, {true, -7, "-1", 4, 5}, {false, 257, "-1", 4, 5},
      {false, 256, "1", 4, 256},    {false, 1, "1", 4, 2},  {false, 0, "-1", 4, 5},
  };
  for (const RedimCase& c : cases) {
    clearWorkbook(workbook);
    loadWorkbook(4, 5);
    host.vars["r"] = "stale";
    if (c.rows)
      tb_XLS_ReDimRow(workbook, c.count, "r");
    else
      tb_XLS_ReDimColumn(workbook, c.count, "r");
    SCOPED_TRACE((c.rows ? "rows " : "columns ") + std::to_string(c.count));
    EXPECT_EQ(host.vars["r"], c.result);
    EXPECT_EQ(workbook.RowCount(), c.rowsAfter);
    EXPECT_EQ(workbook.ColumnCount(), c.columnsAfter);
    EXPECT_EQ(workbook.grid.rows(), c.rowsAfter);
    EXPECT_EQ(workbook.grid.columns(), c.columnsAfter);
  }
}

TEST_F(Store, RedimWithoutWorkbookAnswersZeroWhateverTheCount) {
  for (int32_t count : {2, 0, 99999}) {
    tb_XLS_ReDimRow(workbook, count, "r");
    EXPECT_EQ(host.vars["r"], "0");
    tb_XLS_ReDimColumn(workbook, count, "c");
    EXPECT_EQ(host.vars["c"], "0");
  }
  EXPECT_FALSE(workbook.grid.present());
}

TEST_F(Store, GrowingKeepsCellsAndShrinkingLosesThem) {
  loadWorkbook(3, 3);
  put(1, 1, "keep", 2);
  put(3, 3, std::string(40, 'z'), 3);
  put(2, 3, "cut", 1);
  tb_XLS_ReDimColumn(workbook, 2, "r");
  tb_XLS_ReDimRow(workbook, 2, "r");
  EXPECT_EQ(text(1, 1), "keep");
  tb_XLS_ReDimRow(workbook, 10, "r");
  tb_XLS_ReDimColumn(workbook, 9, "r");
  EXPECT_EQ(text(1, 1), "keep");
  EXPECT_EQ(workbook.grid.at(1, 1).StyleIndex, 2);
  // The cells cut off come back empty, not with their old values.
  for (auto [r, c] : {std::pair{3, 3}, {2, 3}, {10, 9}}) {
    EXPECT_EQ(text(r, c), "") << r << "," << c;
    EXPECT_EQ(workbook.grid.at(r, c).StyleIndex, 0) << r << "," << c;
  }
}

TEST_F(Store, FreeValueResetsEveryWorkbookTableButNotThePageSetup) {
  host.vars["DefaultColWidth"] = "12";
  host.vars["DefaultRowHeight"] = "15";
  tb_XLS_FreeValue(workbook);  // nothing in memory: nothing happens, nothing is assigned
  EXPECT_EQ(host.vars["DefaultColWidth"], "12");
  EXPECT_EQ(host.vars["DefaultRowHeight"], "15");

  loadWorkbook(3, 4);
  tb_XLS_WriteValue(workbook, 2, 2, std::string(100, 'q').c_str(), 1, "r");
  tb_XLS_SetStyleForCell(workbook, "Arial,12,1,0,0,0,RED", "", "0,0,0,0", 2, "s");
  tb_XLS_SetStyleForCell(workbook, "Arial,10,0,1,0,0,BLUE", "", "0,0,0,0", 3, "s");
  ASSERT_EQ(workbook.styles.XfCount(), 2);
  tb_XLS_SetColWidth(workbook, 8, 20, "r");
  const std::string picture = std::string(TB_FIXTURES) + "/pictures/photo.jpg";
  tb_XLS_AddImage(workbook, picture.c_str(), 1, 1, 2, 2, 5, "i");
  ASSERT_EQ(host.vars["i"], "5");
  // What only an open sets: a restored slot 0.
  workbook.slots[0].state = StoredRecords;
  tb_XLS_LeftMargin(pageSetup, 0.75);
  tb_XLS_PageOrientation(pageSetup, 1);

  tb_XLS_FreeValue(workbook);
  EXPECT_EQ(workbook.WorkbookLoaded(), 0);
  EXPECT_FALSE(workbook.grid.present());
  EXPECT_EQ(workbook.RowCount(), 0);
  EXPECT_EQ(workbook.ColumnCount(), 0);
  EXPECT_TRUE(workbook.styles.fonts.empty());
  EXPECT_TRUE(workbook.styles.formats.empty());
  EXPECT_EQ(workbook.styles.FontCount(), 0);
  EXPECT_EQ(workbook.styles.XfCount(), 0);
  EXPECT_EQ(workbook.widths[7].width, 0);
  EXPECT_EQ(workbook.widths[7].column, 0);
  EXPECT_EQ(workbook.slots[5].state, Empty);
  EXPECT_EQ(workbook.slots[5].path, picture);  // slots keep path and anchor
  EXPECT_EQ(workbook.slots[0].state, Empty);
  EXPECT_EQ(host.vars["DefaultColWidth"], "");
  EXPECT_EQ(host.vars["DefaultRowHeight"], "");
  EXPECT_EQ(pageSetup.LeftMargin, 0.75);
  EXPECT_EQ(pageSetup.PageOrientation, 1);
  tb_XLS_ReDimRow(workbook, 5, "r");
  EXPECT_EQ(host.vars["r"], "0");
  pageSetup = PageSetup{};
}

}  // namespace
}  // namespace tb

namespace tb {
namespace {

TEST_F(Store, GridFilledInOrderFromReusedMemoryLeavesNoOldBytes) {
  loadWorkbook(2, 3);
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 3; ++c)
      put(r, c, std::string(static_cast<size_t>(20 + r * c), 'o'), 7);  // text blocks
  GridMemoryReuse reuse(workbook.grid);
  workbook.grid.release();  // the old cells' memory is kept for the next grid of 6 cells
  workbook.grid.resizeForFilling(2, 3);
  EXPECT_EQ(workbook.grid.filled(), 0u);  // reused: nothing filled yet
  ASSERT_TRUE(workbook.grid.setText(workbook.grid.fillNext(), "a", 1));
  CellRecord& second = workbook.grid.fillNext();
  ASSERT_TRUE(workbook.grid.setText(second, std::string(30, 'b').data(), 30));
  second.StyleIndex = 2;
  workbook.grid.settle();
  EXPECT_EQ(text(1, 1), "a");
  EXPECT_EQ(text(1, 2), std::string(30, 'b'));
  EXPECT_EQ(workbook.grid.at(1, 2).StyleIndex, 2);
  for (auto [r, c] : {std::pair{1, 3}, {2, 1}, {2, 2}, {2, 3}}) {
    EXPECT_EQ(workbook.grid.at(r, c).TextLength, 0) << r << "," << c;
    EXPECT_EQ(workbook.grid.at(r, c).StyleIndex, 0) << r << "," << c;
  }
}

TEST_F(Store, GridReleasedHalfFilledIsSettledFirst) {
  loadWorkbook(4, 4);
  for (int r = 1; r <= 4; ++r) put(r, r, std::string(50, 'x'), 1);
  GridMemoryReuse reuse(workbook.grid);
  workbook.grid.release();
  workbook.grid.resizeForFilling(4, 4);
  ASSERT_TRUE(workbook.grid.setText(workbook.grid.fillNext(), std::string(40, 'y').data(), 40));
  // A reader that gives up here: the stale cells must not be taken for text blocks (the
  // sanitizer build would report a bad free).
  workbook.grid.resize(1, 1, false);
  EXPECT_EQ(workbook.grid.at(1, 1).TextLength, 0);
}

// A file's long texts share the grid's block: replacing one, at any length, or cutting its
// cell off must neither free the shared block nor lose a neighbour's text (the sanitizer
// build reports a bad free or a read of freed memory).
TEST_F(Store, TextsInTheGridsBlockCanBeReplacedAndCutOff) {
  loadWorkbook(3, 3);
  workbook.grid.resizeForFilling(3, 3);
  for (int k = 0; k < 9; ++k) {
    const std::string t(static_cast<size_t>(15 + k * 30), static_cast<char>('a' + k));
    memcpy(workbook.grid.longText(workbook.grid.fillNext(), static_cast<uint8_t>(t.size())),
           t.data(), t.size());
  }
  workbook.grid.settle();
  put(1, 1, "inline", 0);
  put(1, 2, std::string(45, 'X'), 0);   // the same length, in place
  put(1, 3, std::string(255, 'Y'), 0);  // longer: a block of the cell's own
  put(2, 1, std::string(16, 'Z'), 0);   // shorter
  EXPECT_EQ(text(1, 1), "inline");
  EXPECT_EQ(text(1, 2), std::string(45, 'X'));
  EXPECT_EQ(text(1, 3), std::string(255, 'Y'));
  EXPECT_EQ(text(2, 1), std::string(16, 'Z'));
  EXPECT_EQ(text(2, 2), std::string(135, 'e'));
  tb_XLS_ReDimRow(workbook, 2, "r");  // row 3 is cut off
  tb_XLS_ReDimColumn(workbook, 4, "r");
  EXPECT_EQ(text(2, 3), std::string(165, 'f'));
  // A second block of texts once the first is full.
  for (int k = 0; k < 20000; ++k)
    ASSERT_NE(workbook.grid.longText(workbook.grid.at(1, 4), 255), nullptr);
  workbook.grid.release();
}

// A host process may lack 64 MiB in one piece (a 32-bit one, say): growing the grid then fails
// with "-1" and leaves the workbook as it was, instead of bringing the host down.
TEST_F(Store, GridTheMemoryCannotHoldIsRefused) {
#ifdef TB_NO_MEMORY_LIMIT
  GTEST_SKIP() << TB_NO_MEMORY_LIMIT;
#else
  loadWorkbook(4, 3);
  tb_XLS_ReDimColumn(workbook, 256, "r");
  put(2, 2, "kept", 1);
  int status = testing::underMemoryLimit(16 << 20, [&] {
    ::testing::internal::CaptureStderr();
    tb_XLS_ReDimRow(workbook, 16384, "r");  // 64 MiB of cells
    bool refused = host.vars["r"] == "-1" && workbook.RowCount() == 4 && text(2, 2) == "kept" &&
                   ::testing::internal::GetCapturedStderr() == "Out of memory\n";
    tb_XLS_ReDimRow(workbook, 8, "r");  // what fits still works
    return refused && host.vars["r"] == "1" ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << (status < 0 ? "the child died: the failed allocation was not handled"
                                      : "");
#endif
}

}  // namespace
}  // namespace tb
