// Writing and reading cell values: the result codes, what a failed write leaves, style 4,
// and texts that the inline cell storage and the host's zero-terminated texts must survive.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"
#include "host/dispatch.h"
#include "store/cells.h"

namespace tb {
namespace {

using Strings = std::vector<std::string>;

class Cells : public testing::WorkbookTest {
 protected:
  void SetUp() override {
    WorkbookTest::SetUp();
    loadWorkbook(4, 3);
  }
  std::string write(int row, int column, const std::string& value, int style = 0) {
    tb_XLS_WriteValue(workbook, row, column, value.c_str(), static_cast<uint8_t>(style), "r");
    return var("r");
  }
  std::string read(int row, int column) {
    tb_XLS_ReadValue(workbook, row, column, "v", "r");
    return var("v");
  }
  // User styles 2 .. last.
  void defineStyles(int last) {
    for (int i = 2; i <= last; ++i)
      tb_XLS_SetStyleForCell(workbook, "A,10,0,0,0,0,x", "", "0,0,0,0", i, "s");
  }
  const CellRecord& cell(int row, int column) { return workbook.grid.at(row, column); }
};

struct CodeCase {
  int row;
  int column;
  size_t length;
  int style;
  const char* want;
};

TEST_F(Cells, WriteChecksEveryArgumentAndAFailureLeavesTheCell) {
  defineStyles(3);  // styles 2 and 3: XfCount 2
  const CodeCase cases[] = {
      {1, 1, 255, 0, "1"},  {4, 3, 0, 1, "1"},      {2, 2, 5, 3, "1"},  // 3 = XfCount + 1
      {1, 1, 256, 0, "-1"}, {0, 1, 1, 0, "-1"},     {5, 1, 1, 0, "-1"},
      {1, 0, 1, 0, "-1"},   {1, 4, 1, 0, "-1"},     {1, 1, 1, 4, "-1"},  // style 5 does not exist
      {1, 1, 1, 5, "-1"},   {-3, -3, 300, 9, "-1"},
  };
  for (const CodeCase& c : cases) {
    ASSERT_EQ(write(1, 1, "keep", 2), "1");
    const std::string value(c.length, 'v');
    EXPECT_EQ(write(c.row, c.column, value, c.style), c.want)
        << c.row << "," << c.column << " length " << c.length << " style " << c.style;
    EXPECT_EQ(assigned("r").end()[-2], "");  // emptied first
    if (std::string(c.want) == "1") {
      EXPECT_EQ(read(c.row, c.column), value);
      EXPECT_EQ(cell(c.row, c.column).StyleIndex, c.style);
    } else {
      EXPECT_EQ(read(1, 1), "keep");
      EXPECT_EQ(cell(1, 1).StyleIndex, 2);
    }
  }
}

TEST_F(Cells, ReadChecksTheAddressAndHandsBackTheTextLast) {
  write(2, 3, "x");
  host.log.clear();
  tb_XLS_ReadValue(workbook, 2, 3, "v", "r");
  EXPECT_EQ(host.log,
            (std::vector<std::pair<std::string, std::string>>{{"v", ""}, {"r", "1"}, {"v", "x"}}));
  for (auto [row, column] : {std::pair{0, 1}, {5, 1}, {1, 0}, {1, 4}}) {
    host.log.clear();
    tb_XLS_ReadValue(workbook, row, column, "v", "r");
    EXPECT_EQ(host.log, (std::vector<std::pair<std::string, std::string>>{{"v", ""}, {"r", "-1"}}))
        << row << "," << column;
  }
}

TEST_F(Cells, NoWorkbookGivesZeroWhateverTheArguments) {
  clearWorkbook(workbook);
  for (int row : {1, 0, 99}) {
    EXPECT_EQ(write(row, 1, std::string(300, 'x'), 9), "0");
    host.vars["v"] = "stale";
    EXPECT_EQ(read(row, 1), "");
    EXPECT_EQ(var("r"), "0");
  }
}

TEST_F(Cells, StyleFourIsStoredAsFiveOnceFiveExists) {
  defineStyles(3);
  // Three user styles, as a file may hold them: style 4 exists, style 5 does not.
  workbook.styles.fonts.push_back(kDefaultFont);
  workbook.styles.formats.push_back(kDefaultXf);
  EXPECT_EQ(write(1, 1, "a", 4), "-1");
  EXPECT_EQ(cell(1, 1).TextLength, 0);
  tb_XLS_SetStyleForCell(workbook, "A,10,0,0,0,0,x", "", "0,0,0,0", 4, "s");  // defines 4 and 5
  ASSERT_EQ(workbook.styles.XfCount(), 4);
  EXPECT_EQ(write(1, 1, "a", 4), "1");
  EXPECT_EQ(cell(1, 1).StyleIndex, 5);
  // The dispatcher passes the low 8 bits: 260 arrives as 4.
  const char* params[] = {"1", "2", "b", "260", "r"};
  execAction(workbook, pageSetup, 4, const_cast<char**>(params));
  EXPECT_EQ(var("r"), "1");
  EXPECT_EQ(cell(1, 2).StyleIndex, 5);
}

TEST_F(Cells, TextsSurviveEveryLengthAndAnyByte) {
  // Short texts sit inside the cell, long ones outside: rewrite across the boundary both ways.
  const Strings values = {
      "",      std::string(14, 'a'),  std::string(15, 'b'),      std::string(255, 'c'),
      "short", std::string(200, 'd'), "\x80\xE9\xFF high bytes", std::string(14, 'e')};
  for (const std::string& v : values) {
    ASSERT_EQ(write(3, 2, v, 1), "1");
    EXPECT_EQ(read(3, 2), v);
    EXPECT_EQ(cell(3, 2).TextLength, v.size());
  }
  EXPECT_EQ(write(3, 2, "", 0), "1");
  EXPECT_EQ(read(3, 2), "");
  EXPECT_EQ(cell(3, 2).StyleIndex, 0);
}

TEST_F(Cells, AZeroByteInsideAStoredTextEndsWhatTheHostGets) {
  ASSERT_TRUE(workbook.grid.setText(workbook.grid.at(1, 1), "ab\0cd",
                                    5));  // only a file can hold such a text
  EXPECT_EQ(read(1, 1), "ab");
  EXPECT_EQ(var("r"), "1");
}

TEST_F(Cells, CellsAddedByAResizeReadEmpty) {
  write(4, 3, "corner", 0);
  tb_XLS_ReDimRow(workbook, 2, "x");
  tb_XLS_ReDimRow(workbook, 6, "x");
  EXPECT_EQ(read(4, 3), "");
  EXPECT_EQ(var("r"), "1");
  EXPECT_EQ(read(6, 3), "");
  EXPECT_EQ(var("r"), "1");
}

// Each longer text takes a block of its own. When memory runs short for one, that write answers
// "-1" with a message and leaves the cell as it was, a longer text over a shorter one too, and
// the host goes on.
TEST_F(Cells, WriteThatFindsNoMemoryIsRefusedAndChangesNothing) {
#ifdef TB_NO_MEMORY_LIMIT
  GTEST_SKIP() << TB_NO_MEMORY_LIMIT;
#else
  loadWorkbook(2048, 256);
  const std::string old(20, 'o');
  const std::string longText(255, 'x');
  ASSERT_EQ(write(1, 1, old, 1), "1");
  int status = testing::underMemoryLimit(8 << 20, [&] {
    host.keepLog = false;
    ::testing::internal::CaptureStderr();
    int r = 2, c = 1;
    while (write(r, c, longText, 1) == "1") {
      if (++c > 256) c = 1, ++r;
      if (r > 2048) return 2;  // the limit never bit
    }
    int seen = 0;
    if (cell(r, c).TextLength != 0 || cell(r, c).StyleIndex != 0) seen |= 4;
    const bool overRefused = write(1, 1, longText, 0) == "-1";
    // Looked at in place: a copy of the text would need memory itself.
    const std::string_view kept(cell(1, 1).text(), cell(1, 1).TextLength);
    if (!overRefused || kept != old || cell(1, 1).StyleIndex != 1) seen |= 8;
    // Some room again, for the test's own texts.
    for (int k = 1; k <= 64; ++k) write(2, k, "", 0);
    if (::testing::internal::GetCapturedStderr() != "Out of memory\nOut of memory\n") seen |= 16;
    if (write(r, c, "short", 1) != "1" || read(r, c) != "short") seen |= 32;
    return seen;
  });
  EXPECT_EQ(status, 0)
      << "below 0: the child died of that signal; 2: never refused; 4: the refused cell changed; "
         "8: a longer text over a shorter one; 16: the message; 32: no recovery";
#endif
}

// What the script hands over can be of any size; memory running out while a style's fields are
// split is answered "-1" at the dispatcher, and the style table is as it was.
TEST_F(Cells, StyleThatFindsNoMemoryIsRefusedAtTheDispatcher) {
#ifdef TB_NO_MEMORY_LIMIT
  GTEST_SKIP() << TB_NO_MEMORY_LIMIT;
#else
  const std::string huge = std::string(64 << 20, 'a') + ",10,0,0,0,0,x";
  int status = testing::underMemoryLimit(16 << 20, [&] {
    const char* p[] = {huge.c_str(), "", "0,0,0,0", "2", "s"};
    ::testing::internal::CaptureStderr();
    execAction(workbook, pageSetup, 8, const_cast<char**>(p));
    bool refused = var("s") == "-1" && workbook.styles.FontCount() == 0 &&
                   ::testing::internal::GetCapturedStderr() == "Out of memory\n";
    defineStyles(2);
    return refused && var("s") == " 2" ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << (status < 0 ? "the child died" : "");
#endif
}

}  // namespace
}  // namespace tb
