// Asking for one property of a cell's style: every keyword on the default and the example
// style, colour rows, values no colour name has, and the result codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "store/cells.h"
#include "styles/style_query.h"
#include "styles/style_table.h"

namespace tb {
namespace {

// Checks how stored style entries are turned back into text, one keyword at a time. Most tests
// define a style, write a cell with it and then query that cell; one builds the entries by hand to
// reach values that a definition cannot produce. Each query fills two variables, the answer in "o"
// and the result code in "r", and an empty answer alone does not mean failure.
struct Answer {
  const char* keyword;
  const char* want;
};

class StyleQuery : public testing::WorkbookTest {
 protected:
  void SetUp() override {
    WorkbookTest::SetUp();
    loadWorkbook(3, 3);
  }
  // Returns only the answer; the result code stays in "r" for the caller to check.
  std::string ask(int row, int column, const char* keyword) {
    tb_XLS_GetStyleForCell(workbook, row, column, keyword, "o", "r");
    return var("o");
  }
  // Requires "1" for every keyword, so it suits only cells inside an open workbook.
  void expectAnswers(int row, int column, const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
      EXPECT_EQ(ask(row, column, a.keyword), a.want) << a.keyword;
      EXPECT_EQ(var("r"), "1") << a.keyword;
    }
  }
  // Defines a style and gives cell (1, 1) that style.
  void styleCell(const char* font, const char* back, const char* borders, int index) {
    // The index is used again for the write, so it must be the one the definition hands out: 2 for
    // a first style, or an existing style to redefine.
    tb_XLS_SetStyleForCell(workbook, font, back, borders, index, "s");
    tb_XLS_WriteValue(workbook, 1, 1, "x", static_cast<uint8_t>(index), "w");
    ASSERT_EQ(var("w"), "1");
  }
};

// Height 200 twentieths reads as 10, and both colours answer "0", meaning none is set.
TEST_F(StyleQuery, ACellNeverStyledReportsTheDefaultStyle) {
  expectAnswers(2, 2,
                {{"FONTNAME", "Arial"},
                 {"FONTHEIGHT", "10"},
                 {"FONTBOLD", "0"},
                 {"FONTITALIC", "0"},
                 {"FONTUNDERLINE", "0"},
                 {"FONTALIGN", "240"},  // the whole low byte of 0xFFF0
                 {"FONTCOLOR", "0"},
                 {"CELLBACKCOLOR", "0"},
                 {"BORDERTOP", "0"},
                 {"BORDERLEFT", "0"},
                 {"BORDERBOTTOM", "0"},
                 {"BORDERRIGHT", "0"},
                 {"INDEXFORMAT", "0"}});
}

TEST_F(StyleQuery, TheExampleStyleReportsWhatItWasGiven) {
  styleCell("Arial,12,1,0,1,2,red", "YELLOW", "1,0,0,2", 2);
  expectAnswers(1, 1,
                {{"FONTNAME", "Arial"},
                 {"FONTHEIGHT", "12"},
                 {"FONTBOLD", "1"},
                 {"FONTITALIC", "0"},
                 {"FONTUNDERLINE", "1"},
                 {"FONTALIGN", "2"},
                 {"FONTCOLOR", "RED"},
                 {"CELLBACKCOLOR", "YELLOW"},
                 {"BORDERTOP", "1"},
                 {"BORDERLEFT", "0"},
                 {"BORDERBOTTOM", "0"},
                 {"BORDERRIGHT", "2"},
                 {"INDEXFORMAT", "2"},
                 {"fontcolor", "RED"},  // keywords are case-blind
                 {"FontName", "Arial"}});
  // Redefines style 2. Height 11.95 is stored as 239 twentieths and read back as 11, because the
  // division drops the rest.
  styleCell("\"Times, Roman\",11.95,0,1,0,0,BLACK", "BLACK", "0,6,0,0", 2);
  expectAnswers(1, 1,
                {{"FONTNAME", "Times, Roman"},
                 {"FONTHEIGHT", "11"},
                 {"FONTITALIC", "1"},
                 {"FONTCOLOR", "BLACK"},
                 {"CELLBACKCOLOR", "BLACK"},
                 {"BORDERLEFT", "6"}});
}

// The cell is written with index 4 yet answers 5, the index that defining style 4 reports. Height
// 10.5 is stored as 210 and reads as 10.
TEST_F(StyleQuery, StyleFourIsReportedAsFive) {
  for (int i = 2; i <= 4; ++i)
    tb_XLS_SetStyleForCell(workbook, "Arial,10.5,0,0,0,0,x", "", "0,0,0,0", i, "s");
  tb_XLS_WriteValue(workbook, 1, 1, "x", 4, "w");
  expectAnswers(1, 1, {{"INDEXFORMAT", "5"}, {"FONTHEIGHT", "10"}, {"FONTCOLOR", "0"}});
}

TEST_F(StyleQuery, ColourValuesWithoutANameGiveMinusOne) {
  // Only a file can hold these; the query reads the cell's own entries.
  StyleTable& t = workbook.styles;
  // Fonts and formats are added in pairs so that both have an entry 2; the cell's style index is
  // used to look in each.
  t.fonts.push_back(kDefaultFont);
  t.formats.push_back(kDefaultXf);
  t.fonts[2].ColorIndex = 12;
  t.formats[2].Background = 0xC202;
  // If this index were followed, default font 0 would answer "0" for the colour instead of "-1".
  t.formats[2].FontIndex = 0;  // not consulted
  // The low byte 0x07 is 1 + 2 + 4: bold, italic and underline.
  t.fonts[2].Options = 0x107;  // only the low byte counts
  workbook.grid.at(3, 1).StyleIndex = 2;
  expectAnswers(3, 1,
                {{"FONTCOLOR", "-1"},
                 {"CELLBACKCOLOR", "-1"},
                 {"FONTBOLD", "1"},
                 {"FONTITALIC", "1"},
                 {"FONTUNDERLINE", "1"}});
  // Zero counts as no colour and answers "0", unlike a value that is set but has no name.
  t.fonts[2].ColorIndex = 0;
  t.formats[2].Background = 0;
  expectAnswers(3, 1, {{"FONTCOLOR", "0"}, {"CELLBACKCOLOR", "0"}});
}

TEST_F(StyleQuery, UnknownKeywordsGiveNothingButStillSucceed) {
  expectAnswers(1, 1, {{"COLOR", ""}, {"", ""}, {" FONTNAME", ""}, {"FONTNAME ", ""}});
}

// Rows and columns count from 1, so in this 3 by 3 grid both 0 and 4 are outside. The log shows
// the order: both variables are emptied first, then the code is assigned, so no answer from an
// earlier query is left behind.
TEST_F(StyleQuery, ResultCodes) {
  for (auto [row, column] : {std::pair{0, 1}, {4, 1}, {1, 0}, {1, 4}, {-1, 99}}) {
    host.log.clear();
    tb_XLS_GetStyleForCell(workbook, row, column, "FONTNAME", "o", "r");
    EXPECT_EQ(host.log,
              (std::vector<std::pair<std::string, std::string>>{{"r", ""}, {"o", ""}, {"r", "-1"}}))
        << row << "," << column;
  }
  clearWorkbook(workbook);
  // Without a workbook even row 0 gives "0", not "-1": the workbook is checked before the
  // position.
  for (int row : {1, 0}) {
    EXPECT_EQ(ask(row, 1, "FONTNAME"), "");
    EXPECT_EQ(var("r"), "0");
  }
}

}  // namespace
}  // namespace tb
