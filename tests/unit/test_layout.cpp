// Column widths and the page set-up: result codes, and what each setting keeps or changes.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "host/dispatch.h"
#include "store/layout.h"

namespace tb {
namespace {

// Checks column widths and page settings through direct tb_XLS_ calls and through exec(), which
// hands texts to execAction by action number. Answers come back as host variables, read with
// var(), while the settings are read straight from the fixture's workbook and pageSetup. Calls
// within a test build on each other, so their order matters.
class Layout : public testing::WorkbookTest {
 protected:
  // Runs an action as the host would, with texts.
  void exec(int action, std::initializer_list<const char*> args) {
    // Eight slots bound the list: a ninth text would be written past p, and slots after the last
    // text stay unset.
    char* p[8];
    int k = 0;
    for (const char* a : args) p[k++] = const_cast<char*>(a);
    execAction(workbook, pageSetup, action, p);
  }
};

// Column 0 answers "0" without a workbook but "-1" with one, so the check for a workbook comes
// before the range checks.
TEST_F(Layout, SetColWidthCodes) {
  const struct {
    int column, size;
    bool loaded;
    const char* code;
  } rows[] = {{0, 5, false, "0"}, {3, 5, false, "0"},   {0, 5, true, "-1"},  {257, 5, true, "-1"},
              {3, 0, true, "-1"}, {3, 256, true, "-1"}, {256, 1, true, "1"}, {1, 255, true, "1"}};
  for (const auto& r : rows) {
    if (r.loaded)
      loadWorkbook();
    else
      clearWorkbook(workbook);
    tb_XLS_SetColWidth(workbook, r.column, r.size, "r");
    EXPECT_EQ(var("r"), r.code) << r.column << " " << r.size;
    // Width 0 marks an entry as unset. The last row still counts one entry after the row before
    // set another column, so loadWorkbook() must empty the table.
    int set = 0;
    for (const ColWidthEntry& e : workbook.widths) set += e.width != 0;
    EXPECT_EQ(set, std::string(r.code) == "1" ? 1 : 0);
  }
  // Entries hold the column counted from 0: the last row's column 1 is stored as 0.
  EXPECT_EQ(workbook.widths[0].column, 0);
  EXPECT_EQ(workbook.widths[0].width, 255);
}

TEST_F(Layout, GetColWidthCodesAndValues) {
  tb_XLS_GetColWidth(workbook, 1, "size", "r");
  EXPECT_EQ(var("r"), "0");
  EXPECT_EQ(var("size"), "");
  loadWorkbook();
  tb_XLS_SetColWidth(workbook, 3, 20, "r");
  const struct {
    int column;
    const char* size;
    const char* code;
  } rows[] = {{3, "20", "1"}, {1, "0", "1"}, {256, "0", "1"}, {0, "", "-1"}, {257, "", "-1"}};
  // The refused rows follow one that left "0" in size, so "" shows that a refusal empties it.
  for (const auto& r : rows) {
    tb_XLS_GetColWidth(workbook, r.column, "size", "r");
    EXPECT_EQ(var("r"), r.code) << r.column;
    EXPECT_EQ(var("size"), r.size) << r.column;
  }
  // rReturn first, then rSize, are emptied before anything else.
  {
    host.log.clear();
    tb_XLS_GetColWidth(workbook, 3, "size", "r");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"r", ""}, {"size", ""}, {"size", "20"}, {"r", "1"}};
    EXPECT_EQ(host.log, want);
  }
}

TEST_F(Layout, MarginsRiseOnlyAboveZeroAndFlagsTakeAnyPositiveAsOne) {
  exec(14, {"0.75"});
  exec(14, {"-1"});
  exec(14, {"0"});
  EXPECT_EQ(pageSetup.LeftMargin, 0.75);
  // "abc" reads as 0, which is not above zero, so TopMargin stays at its starting 0.
  exec(15, {"1.5"});
  exec(16, {"abc"});
  exec(17, {"2"});
  EXPECT_EQ(pageSetup.RightMargin, 1.5);
  EXPECT_EQ(pageSetup.TopMargin, 0);
  EXPECT_EQ(pageSetup.BottomMargin, 2);
  const struct {
    const char* text;
    int flag;
  } rows[] = {{"2", 1}, {"1", 1}, {"0", 0}, {"-1", 0}, {"abc", 0}};
  // "0" comes after "1" here, which shows that a flag goes back to 0, where a margin would keep
  // its old value.
  for (const auto& r : rows) {
    for (int action : {18, 19, 20}) exec(action, {r.text});
    EXPECT_EQ(pageSetup.PageHHCenter, r.flag) << r.text;
    EXPECT_EQ(pageSetup.PageVVCenter, r.flag) << r.text;
    EXPECT_EQ(pageSetup.PageOrientation, r.flag) << r.text;
  }
}

TEST_F(Layout, PageSetupSurvivesClearingWidthsDoNot) {
  loadWorkbook();
  tb_XLS_SetColWidth(workbook, 2, 8, "r");
  tb_XLS_LeftMargin(pageSetup, 0.5);
  tb_XLS_PageHHCenter(pageSetup, 1);
  clearWorkbook(workbook);
  EXPECT_EQ(workbook.widths[1].width, 0);
  EXPECT_EQ(pageSetup.LeftMargin, 0.5);
  EXPECT_EQ(pageSetup.PageHHCenter, 1);
}

}  // namespace
}  // namespace tb
