// The workbook file end to end: what the writer puts in it, what the reader takes back, how
// damaged or hostile files are refused, and how failed saves leave the previous file alone.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "book/open.h"
#include "book/save.h"
#include "fixture.h"
#include "platform/bytes.h"
#include "store/cells.h"
#include "store/layout.h"
#include "store/messages.h"
#include "styles/style_table.h"
#include "test_xls_walk.h"
#include "xls/records.h"
#include "xls/writer.h"

namespace tb {
namespace {

namespace fs = std::filesystem;
using namespace xls;
using testing::Bytes;
using testing::Record;
using testing::records;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty result and no
// error, so a missing file shows up in the comparison that follows.
Bytes fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held before, so one path can serve many cases in turn.
void writeBytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Picks the records of one type by their type number and keeps them in file order, so index 0 is
// the first one in the file.
std::vector<Record> ofType(const std::vector<Record>& all, const RecordInfo& record) {
  std::vector<Record> out;
  for (const Record& r : all)
    if (r.type == record.type) out.push_back(r);
  return out;
}

// Gives each test a folder of its own and a pageSetup with default values. The helpers open and
// save through the tb_XLS_ functions and return the host variable "ret", so tests compare result
// codes as text: "1", "0" or "-1".
class XlsFile : public testing::WorkbookTest {
 protected:
  void SetUp() override {
    WorkbookTest::SetUp();
    pageSetup = PageSetup{};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Other runs of these tests may share the folder for temporary files.
    dir_ = fs::path(::testing::TempDir()) /
           ("tb_xls_" + std::to_string(getpid()) + "_" + info->name());
    // Clears what an earlier process with the same number may have left behind. The tests that
    // check listing() need a folder that starts empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    WorkbookTest::TearDown();
    pageSetup = PageSetup{};
    fs::remove_all(dir_);
  }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string open(const std::string& p) {
    tb_XLS_OpenFile(workbook, pageSetup, p.c_str(), "rows", "columns", "formats", "images", "ret");
    return var("ret");
  }
  std::string save(const std::string& p, int protect = 0) {
    tb_XLS_SaveFile(workbook, pageSetup, p.c_str(), protect, "ret");
    return var("ret");
  }
  // A fresh 2 x 2 workbook from a new file.
  void openNew() { ASSERT_EQ(open(path("new.xls")), "1"); }
  // directory_iterator gives no fixed order, so the names are sorted before they are compared.
  // Tests use the list to see that a failed operation leaves no extra file.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

// A styled grid with widths, margins, centring, landscape and a default row height.
void buildStyledWorkbook(Workbook& workbook, PageSetup& pageSetup, testing::RecordingHost& host) {
  std::string ok;
  // The result is a grid of 5 x 4 cells with user styles 2 to 5, after the default styles 0 and 1.
  // Several tests count on these numbers: 20 LABEL records, and 2 + 4 records each of FONT and XF.
  tb_XLS_ReDimRow(workbook, 5, "r");
  tb_XLS_ReDimColumn(workbook, 4, "r");
  tb_XLS_SetStyleForCell(workbook, "Arial,12,1,0,1,2,red", "YELLOW", "1,0,0,2", 2, "s");
  // This font name holds a comma, the separator of the list, and is therefore quoted.
  tb_XLS_SetStyleForCell(workbook, "\"Times, Roman\",10.5,0,1,0,3,BLUE", "", "0,3,0,0", 3, "s");
  tb_XLS_SetStyleForCell(workbook, "Courier New,8,0,0,0,1,x", "GREY50", "6,6,6,6", 4,
                         "s");  // 4 and 5
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 4; ++c) {
      std::string text = "R";
      text += std::to_string(r) + "C" + std::to_string(c);
      // The last cell holds 255 bytes of 0xE9, so the round trip covers a long text and bytes
      // above the ASCII range.
      if (r == 5 && c == 4) text = std::string(255, '\xE9');
      // The remainder runs from 0 to 5, so the cells use both default styles and each user style:
      // cell (1,1) gets 2, cell (5,1) gets 0.
      tb_XLS_WriteValue(workbook, r, c, text.c_str(), static_cast<uint8_t>((r + c) % 6), "r");
    }
  // Columns 2 and 3 get no width, so the table that has to survive the round trip has a gap.
  tb_XLS_SetColWidth(workbook, 1, 10, "r");
  tb_XLS_SetColWidth(workbook, 4, 255, "r");
  tb_XLS_LeftMargin(pageSetup, 0.5);
  tb_XLS_RightMargin(pageSetup, 0.75);
  tb_XLS_TopMargin(pageSetup, 1.25);
  tb_XLS_BottomMargin(pageSetup, 2);
  tb_XLS_PageHHCenter(pageSetup, 1);
  tb_XLS_PageVVCenter(pageSetup, 1);
  tb_XLS_PageOrientation(pageSetup, 1);
  // The row height does not belong to the workbook or the page setup; a save takes it from this
  // host variable.
  host.vars["DefaultRowHeight"] = "12.75";
}

TEST_F(XlsFile, NewEmptyFileIsThe156BytesOfTheFormat) {
  openNew();
  // Each record is a type and a body length, two bytes each with the low byte first, then the
  // body. The sizes add up to 156: BOF 8, DIMENSIONS 14, three flags of 6, two FONTs and two XFs
  // of 16 each, four LABELs of 12, and EOF 4.
  const Bytes want = {
      0x09, 0x02, 0x04, 0x00, 0x00, 0x00, 0x10, 0x00,                                      // BOF
      0x00, 0x02, 0x0A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,  // 2x2
      0x12, 0x00, 0x02, 0x00, 0x00, 0x00,  // PROTECT
      0x83, 0x00, 0x02, 0x00, 0x00, 0x00,  // HCENTER
      0x84, 0x00, 0x02, 0x00, 0x00, 0x00,  // VCENTER
      0x31, 0x02, 0x0C, 0x00, 0xC8, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x05, 'A',  'r',  'i',  'a', 'l',
      0x31, 0x02, 0x0C, 0x00, 0xC8, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x05, 'A',  'r',  'i',  'a', 'l',
      0x43, 0x02, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0xF0, 0xFF, 0,    0,    0,    0,    0,   0,
      0x43, 0x02, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0xF0, 0xFF, 0,    0,    0,    0,    0,   0,
      0x04, 0x02, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // (0,0)
      0x04, 0x02, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // (0,1)
      0x04, 0x02, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // (1,0)
      0x04, 0x02, 0x08, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,  // (1,1)
      0x0A, 0x00, 0x00, 0x00};
  EXPECT_EQ(fileBytes(path("new.xls")), want);
  // Opening a path that does not exist creates the file and then reports the new workbook like any
  // other. The two default fonts and XFs are not counted in "formats".
  EXPECT_EQ(var("rows"), "2");
  EXPECT_EQ(var("columns"), "2");
  EXPECT_EQ(var("formats"), "0");
  EXPECT_EQ(var("images"), "0");
  EXPECT_EQ(var("DefaultRowHeight"), "0");
}

TEST_F(XlsFile, NewFileKeepsCentringAndMarginsButNotLandscape) {
  // These settings are made before the open, because the new file is written from the page setup
  // in force at that moment.
  tb_XLS_PageHHCenter(pageSetup, 1);
  tb_XLS_LeftMargin(pageSetup, 0.5);
  tb_XLS_PageOrientation(pageSetup, 1);
  openNew();
  EXPECT_EQ(pageSetup.PageHHCenter, 1);
  EXPECT_EQ(pageSetup.LeftMargin, 0.5);
  EXPECT_EQ(pageSetup.PageOrientation, 0);
  // The file itself has to agree: the one margin that was set has its record, and landscape, which
  // would be a PLS record, has none.
  std::vector<Record> all = records(fileBytes(path("new.xls")));
  EXPECT_EQ(ofType(all, LEFTMARGIN).size(), 1u);
  EXPECT_EQ(ofType(all, PLS).size(), 0u);
}

TEST_F(XlsFile, SavedSequenceHasEveryRecordInItsPlace) {
  openNew();
  buildStyledWorkbook(workbook, pageSetup, host);
  ASSERT_EQ(save(path("styled.xls")), "1");
  std::vector<Record> all = records(fileBytes(path("styled.xls")));
  // Each record type once, in this order; FONT, XF, COLINFO and LABEL repeat in place.
  const RecordInfo* const order[] = {
      &BOF,        &DIMENSIONS,  &PROTECT,   &HCENTER,      &VCENTER,          &PLS,
      &LEFTMARGIN, &RIGHTMARGIN, &TOPMARGIN, &BOTTOMMARGIN, &DEFAULTROWHEIGHT, &FONT,
      &XF,         &COLINFO,     &LABEL,     &EOF_};
  // Neighbouring records of the same type collapse into one entry. A type that came back later in
  // the file would start a second run, so comparing the runs checks the order and also that no
  // type is scattered.
  std::vector<const RecordInfo*> runs;
  for (const Record& r : all) {
    const RecordInfo* info = recordInfo(r.type);
    if (runs.empty() || runs.back() != info) runs.push_back(info);
    // An unknown type gives null, so this stops the test before `info` is dereferenced below.
    ASSERT_NE(info, nullptr);
    EXPECT_GE(r.body.size(), info->minBody);
    EXPECT_LE(r.body.size(), info->maxBody);
  }
  EXPECT_EQ(runs, std::vector<const RecordInfo*>(std::begin(order), std::end(order)));
  EXPECT_EQ(ofType(all, FONT).size(), 2u + 4u);
  EXPECT_EQ(ofType(all, XF).size(), 2u + 4u);
  EXPECT_EQ(ofType(all, LABEL).size(), 20u);
  // EOF is a bare header of 4 bytes, so the file has to end that far after its start.
  EXPECT_EQ(fileBytes(path("styled.xls")).size(), all.back().at + 4);  // nothing after EOF
}

TEST_F(XlsFile, WriterFieldsFollowTheWorkbook) {
  openNew();
  tb_XLS_PageHHCenter(pageSetup, 1);
  tb_XLS_PageVVCenter(pageSetup, 1);
  tb_XLS_PageOrientation(pageSetup, 1);
  tb_XLS_LeftMargin(pageSetup, 0.5);
  // The 1 asks for protection, which the PROTECT body checked below has to show.
  ASSERT_EQ(save(path("a.xls"), 1), "1");
  Bytes file = fileBytes(path("a.xls"));
  // The bytes that start at 28, right after PROTECT: HCENTER and VCENTER set to 1, then PLS for
  // landscape, then the left margin as an 8-byte double. The double 0.5 ends in 0xE0, 0x3F when
  // its low byte comes first.
  const Bytes afterProtect = {0x83, 0x00, 0x02, 0x00, 0x01, 0x00, 0x84, 0x00, 0x02, 0x00,
                              0x01, 0x00, 0x4D, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x00,
                              0x09, 0x00, 0x64, 0x00, 0x2C, 0x01, 0x2C, 0x01, 0x26, 0x00,
                              0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F};
  // Checked first so that the ranges below cannot run past the end of a shorter file.
  ASSERT_GE(file.size(), 28 + afterProtect.size());
  // PROTECT stands at 22, after BOF (8 bytes) and DIMENSIONS (14 bytes).
  EXPECT_EQ(Bytes(file.begin() + 22, file.begin() + 28), (Bytes{0x12, 0, 2, 0, 1, 0}));
  EXPECT_EQ(Bytes(file.data() + 28, file.data() + 28 + afterProtect.size()), afterProtect);

  // Of the values tried, 1 alone turns protection on. Both 2 and -1 are written as 0, so the
  // argument is not a "nonzero means yes" flag.
  for (int protect : {0, 2, -1}) {
    ASSERT_EQ(save(path("p.xls"), protect), "1");
    EXPECT_EQ(ofType(records(fileBytes(path("p.xls"))), PROTECT)[0].body, (Bytes{0, 0})) << protect;
  }
}

TEST_F(XlsFile, DefaultRowHeightRecordFromTheHostVariable) {
  openNew();
  // The record holds twentieths of a point: 12.75 * 20 = 255. The 16-bit field ends at 65535,
  // which 3276.75 reaches exactly and 3276.8, with 65536, would pass. A height that comes to 0,
  // such as 0.01 with 0.2 twentieths, gets no record.
  const struct {
    const char* text;
    int twentieths;  // -1: no record
  } rows[] = {{"12.75", 255},
              {"10", 200},
              {"", -1},
              {"abc", -1},
              {"0", -1},
              {"-3", -1},
              // Beyond the field the height is its largest; an infinite one is no height at all.
              {"3276.7", 65534},
              {"3276.75", 65535},
              {"3276.8", 65535},
              {"1e300", 65535},
              {"1e309", -1},
              {"-1e309", -1},
              {"0.01", -1}};
  for (const auto& r : rows) {
    host.vars["DefaultRowHeight"] = r.text;
    ASSERT_EQ(save(path("h.xls")), "1");
    std::vector<Record> found = ofType(records(fileBytes(path("h.xls"))), DEFAULTROWHEIGHT);
    if (r.twentieths < 0) {
      EXPECT_TRUE(found.empty()) << r.text;
    } else {
      ASSERT_EQ(found.size(), 1u) << r.text;
      // Two bytes of options come first, then the height with its low byte first: 65534 is stored
      // as 0xFE, 0xFF.
      EXPECT_EQ(found[0].body, (Bytes{1, 0, static_cast<uint8_t>(r.twentieths),
                                      static_cast<uint8_t>(r.twentieths >> 8)}))
          << r.text;
    }
  }
}

TEST_F(XlsFile, WidthsStylesAndCellsAsRecords) {
  openNew();
  {
    // The comma operator runs the save to its end before the file is read.
    std::vector<Record> all = (save(path("plain.xls")), records(fileBytes(path("plain.xls"))));
    EXPECT_EQ(ofType(all, FONT).size(), 2u);
    EXPECT_EQ(ofType(all, XF).size(), 2u);
    EXPECT_TRUE(ofType(all, COLINFO).empty());
  }
  // Widths may be set for columns outside the grid, and here they are set in descending order. The
  // file must still list them by ascending column.
  tb_XLS_SetColWidth(workbook, 256, 3, "r");
  tb_XLS_SetColWidth(workbook, 1, 10, "r");
  tb_XLS_ReDimColumn(workbook, 3, "r");
  for (int k = 2; k <= 6; ++k)
    tb_XLS_SetStyleForCell(workbook, "Arial,10,0,0,0,0,x", "", "0,0,0,0", k, "s");
  tb_XLS_WriteValue(workbook, 2, 3, "abc", 3, "r");
  ASSERT_EQ(save(path("w.xls")), "1");
  std::vector<Record> all = records(fileBytes(path("w.xls")));
  std::vector<Record> widths = ofType(all, COLINFO);
  ASSERT_EQ(widths.size(), 2u);
  // Columns count from 0 in the file, as first and last of a range. The width is in 1/256 of a
  // character with 182 (0xB6) added: width 10 is stored as 10 * 256 + 182 = 2742, the bytes 0xB6
  // and 10.
  EXPECT_EQ(widths[0].body, (Bytes{0, 0, 0, 0, 0xB6, 10, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(widths[1].body, (Bytes{255, 0, 255, 0, 0xB6, 3, 0, 0, 0, 0, 0, 0}));
  // User XFs name fonts 2, 3, 5, 6, 7: font index 4 does not exist in the file format.
  std::vector<Record> xfs = ofType(all, XF);
  ASSERT_EQ(xfs.size(), 7u);
  const int fonts[] = {2, 3, 5, 6, 7};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(xfs[2 + i].body[0], fonts[i]) << "style " << i + 2;
  // Every cell, row by row, column by column.
  std::vector<Record> labels = ofType(all, LABEL);
  ASSERT_EQ(labels.size(), 6u);
  // Rows and columns count from 0 in the file but from 1 in the tb_XLS_ functions.
  const int at[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(u16At(labels[i].body.data()), at[i][0]);
    EXPECT_EQ(u16At(labels[i].body.data() + 2), at[i][1]);
  }
  // Cell (2,3) as a body: row 1, column 2, style 3, text length 3, two bytes each, then the text
  // without a closing zero.
  EXPECT_EQ(labels[5].body, (Bytes{1, 0, 2, 0, 3, 0, 3, 0, 'a', 'b', 'c'}));
}

TEST_F(XlsFile, OneRowWorkbookIsSavedAndKeptWithTwo) {
  // Only a file can hold a 1-row grid: this one has 1 x 3.
  OutBuffer b;
  putBof(b);
  putDimensions(b, 1, 3);
  putFlag(b, PROTECT, 0);
  putFlag(b, HCENTER, 0);
  putFlag(b, VCENTER, 0);
  putFont(b, kDefaultFont);
  putFont(b, kDefaultFont);
  putXf(b, kDefaultXf);
  putXf(b, kDefaultXf);
  for (uint16_t c = 0; c < 3; ++c) putLabel(b, 0, c, 0, "x", 1);
  putEof(b);
  // The bytes are copied out of the buffer, since the test needs them as a vector to write them to
  // disk.
  writeBytes(path("one.xls"), Bytes(b.bytes(), b.bytes() + b.size()));
  ASSERT_EQ(open(path("one.xls")), "1");
  EXPECT_EQ(var("rows"), "1");
  ASSERT_EQ(save(path("two.xls")), "1");
  // The save adds the second row to the workbook in memory as well, not just to the file. RowCount
  // changes from 1 to 2 although the caller asked for no resize.
  EXPECT_EQ(workbook.RowCount(), 2);
  std::vector<Record> all = records(fileBytes(path("two.xls")));
  // The bounds in DIMENSIONS are one past the last index: rows 0 to 2 and columns 0 to 3 for a
  // grid of 2 x 3.
  EXPECT_EQ(ofType(all, DIMENSIONS)[0].body, (Bytes{0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
  std::vector<Record> labels = ofType(all, LABEL);
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_EQ(labels[3].body, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));  // the added row is empty
}

TEST_F(XlsFile, RoundTripBringsEverythingBack) {
  openNew();
  buildStyledWorkbook(workbook, pageSetup, host);
  ASSERT_EQ(save(path("first.xls")), "1");
  // Styles, texts, widths and page setup are copied before the workbook is freed. They are the
  // reference that the reopened file is measured against.
  StyleTable styles = workbook.styles;
  std::vector<std::string> texts;
  std::vector<int> cellStyles;
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 4; ++c) {
      texts.emplace_back(workbook.grid.at(r, c).text(), workbook.grid.at(r, c).TextLength);
      cellStyles.push_back(workbook.grid.at(r, c).StyleIndex);
    }
  ColWidthTable widths = workbook.widths;
  PageSetup page = pageSetup;

  // Memory is emptied first, so that whatever matches afterwards must have come from the file.
  tb_XLS_FreeValue(workbook);
  pageSetup = PageSetup{};
  ASSERT_EQ(open(path("first.xls")), "1");
  EXPECT_EQ(var("rows"), "5");
  EXPECT_EQ(var("columns"), "4");
  EXPECT_EQ(var("formats"), "4");
  EXPECT_EQ(var("images"), "0");
  EXPECT_EQ(var("DefaultRowHeight"), "12");  // whole points
  size_t i = 0;
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 4; ++c, ++i) {
      const CellRecord& cell = workbook.grid.at(r, c);
      EXPECT_EQ(std::string(cell.text(), cell.TextLength), texts[i]);
      EXPECT_EQ(cell.StyleIndex, cellStyles[i]);
    }
  // The counts take in user styles alone, while the tables also hold the two defaults in front.
  // That is why the loop below runs to 6 and not to 4.
  ASSERT_EQ(workbook.styles.FontCount(), 4);
  ASSERT_EQ(workbook.styles.XfCount(), 4);
  for (size_t k = 0; k < 6; ++k) {
    // memcmp compares whole objects, including bytes that no field uses. Reading therefore has to
    // leave the same values in unused bytes as setting a style does.
    EXPECT_EQ(memcmp(&workbook.styles.fonts[k], &styles.fonts[k], sizeof(FontRecord)), 0) << k;
    EXPECT_EQ(memcmp(&workbook.styles.formats[k], &styles.formats[k], sizeof(XfRecord)), 0) << k;
  }
  EXPECT_EQ(memcmp(&workbook.widths, &widths, sizeof widths), 0);
  EXPECT_EQ(memcmp(&pageSetup, &page, sizeof page), 0);

  // Saved again: the same bytes but for the row height, now in whole points (240, not 255).
  ASSERT_EQ(save(path("second.xls")), "1");
  Bytes first = fileBytes(path("first.xls"));
  Bytes second = fileBytes(path("second.xls"));
  ASSERT_EQ(first.size(), second.size());
  // Steps over the record header and the two option bytes to the low byte of the height. The high
  // byte is 0 for 255 as well as for 240, so one byte holds the whole difference.
  size_t height = ofType(records(first), DEFAULTROWHEIGHT)[0].at + kHeaderSize + 2;
  EXPECT_EQ(first[height], 255);
  EXPECT_EQ(second[height], 240);
  // With the one expected difference patched away, the comparison demands that every other byte is
  // equal.
  second[height] = 255;
  EXPECT_EQ(first, second);
}

TEST_F(XlsFile, OpenReplacesPageSetupAndWidthsWithTheFile) {
  openNew();
  tb_XLS_SetColWidth(workbook, 1, 7, "r");
  tb_XLS_SetColWidth(workbook, 256, 9, "r");
  ASSERT_EQ(save(path("w.xls")), "1");  // portrait, no margins
  // These changes come after the save. If the open merged the file into memory instead of
  // replacing it, column 5, landscape, the top margin or the centring would still be there.
  tb_XLS_SetColWidth(workbook, 5, 9, "r");
  tb_XLS_PageOrientation(pageSetup, 1);
  tb_XLS_TopMargin(pageSetup, 3);
  tb_XLS_PageVVCenter(pageSetup, 1);
  ASSERT_EQ(open(path("w.xls")), "1");
  EXPECT_EQ(pageSetup.PageOrientation, 0);
  EXPECT_EQ(pageSetup.TopMargin, 0);
  EXPECT_EQ(pageSetup.PageVVCenter, 0);
  // The whole table is checked. A set entry holds its own index as column, counted from 0, and an
  // entry without a width has 0 in both fields: index 255 holds width 9 and column 255.
  for (int i = 0; i < 256; ++i) {
    int want = i == 0 ? 7 : i == 255 ? 9 : 0;
    EXPECT_EQ(workbook.widths[static_cast<size_t>(i)].width, want) << i;
    EXPECT_EQ(workbook.widths[static_cast<size_t>(i)].column, want ? i : 0) << i;
  }
}

TEST_F(XlsFile, OpenFailuresLeaveNoWorkbook) {
  openNew();
  EXPECT_EQ(open(""), "-1");
  EXPECT_EQ(workbook.WorkbookLoaded(), 0);
  // The variable was "2" after the good open, so a failed open must not leave the former size
  // standing.
  EXPECT_EQ(var("rows"), "");
  // An open creates a missing file but not a missing folder, which the next line confirms.
  EXPECT_EQ(open(path("missing-folder/x.xls")), "-1");  // cannot be created
  EXPECT_FALSE(fs::exists(path("missing-folder")));
  EXPECT_EQ(open(dir_.string()), "-1");  // a directory
  EXPECT_EQ(workbook.WorkbookLoaded(), 0);
#ifndef _WIN32
  // Neither waits for a writer or a device; a wait ends the test run by its alarm.
  ASSERT_EQ(mkfifo(path("fifo.xls").c_str(), 0600), 0);
  // If an open blocked on the pipe or kept reading the device, SIGALRM would end the process after
  // 20 seconds instead of letting the run hang. alarm(0) cancels it once both opens have returned.
  alarm(20);
  EXPECT_EQ(open(path("fifo.xls")), "-1");
  EXPECT_EQ(open("/dev/zero"), "-1");
  alarm(0);
#endif
  EXPECT_EQ(assigned("images").size(), 1u);  // only by the first, good open
}

TEST_F(XlsFile, ReadOnlyWorkbookDoesNotOpenAndSaysWhy) {
#ifndef __linux__
  GTEST_SKIP() << "the child that drops root to an ordinary user is Linux's";
#else
  openNew();
  fs::permissions(path("new.xls"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root may write any file, so the check runs as an ordinary user in a child process then.
  enum : int { kRefusedWithReason, kOpened, kNoOrdinaryUser, kOtherReason };
  // The checks run in a child because giving up root cannot be undone in the test process. The
  // child reports through its exit code, since gtest failures recorded there would not reach the
  // parent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change before the user: once the process is an ordinary user it may no
    // longer change its group. _exit ends the child without running TearDown, so the folder stays
    // for the parent to use and remove.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(kNoOrdinaryUser);
    if (open(path("new.xls")) != "-1") _exit(kOpened);
    const std::string line = lastMessage();
    if (line.find("read-only") == std::string::npos) {
      fprintf(stderr, "the line: %s\n", line.c_str());
      _exit(kOtherReason);
    }
    // After the refused open there is no workbook, so a save has to answer "0". Any other answer
    // is reported with the same code as an open that succeeded.
    _exit(save(path("new.xls")) == "0" ? kRefusedWithReason : kOpened);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The exit code has a meaning only if the child ended by itself and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoOrdinaryUser)
    GTEST_SKIP() << "running as root, and the child could not become user 65534";
  EXPECT_EQ(WEXITSTATUS(status), kRefusedWithReason)
      << "1: the read-only file opened; 3: the line gave another reason";
#endif
}

// A valid file, in pieces that the damaged and hostile cases below rearrange.
struct FilePieces {
  Bytes head;    // BOF to the default XFs
  Bytes labels;  // 2 x 2 LABELs
  Bytes tail;    // EOF
  Bytes all() const {
    Bytes b = head;
    b.insert(b.end(), labels.begin(), labels.end());
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  }
};

// Lets a test describe bytes through the writer's own put functions and get them back as a vector
// that it can cut, patch and join. The bytes are copied before the buffer goes out of scope.
Bytes built(const std::function<void(OutBuffer&)>& f) {
  OutBuffer b;
  f(b);
  return Bytes(b.bytes(), b.bytes() + b.size());
}

// BOF to the last default XF, with the given dimensions and user fonts and XFs.
Bytes head(uint16_t rows, uint16_t columns, const std::vector<Bytes>& userFonts, int userXfs) {
  // User fonts are put in as raw bytes, so a test can pass records that the writer would not
  // produce. Their number is independent of userXfs, which is how the cases with unequal counts
  // are made.
  return built([&](OutBuffer& b) {
    putBof(b);
    putDimensions(b, rows, columns);
    putFlag(b, PROTECT, 0);
    putFlag(b, HCENTER, 0);
    putFlag(b, VCENTER, 0);
    putFont(b, kDefaultFont);
    putFont(b, kDefaultFont);
    for (const Bytes& f : userFonts) b.put(f.data(), f.size());
    putXf(b, kDefaultXf);
    putXf(b, kDefaultXf);
    for (int i = 0; i < userXfs; ++i) putXf(b, kDefaultXf);
  });
}

// Every LABEL made here is 14 bytes long: a header of 4, a fixed part of 8 and the text "ab". The
// style is not checked, so it can name one that the head does not define.
Bytes labels(int rows, int columns, uint8_t style = 0) {
  return built([&](OutBuffer& b) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c)
        putLabel(b, static_cast<uint16_t>(r), static_cast<uint16_t>(c), style, "ab", 2);
  });
}

Bytes numbers(int rows, int columns) {
  return built([&](OutBuffer& b) {
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c)
        putNumber(b, static_cast<uint16_t>(r), static_cast<uint16_t>(c), 0, r + c / 8.0);
  });
}

// The body length follows the real name, 7 fixed bytes plus nameLength, while lengthField is
// written as given. Passing 5 and 200 makes a record that claims more name than it has.
Bytes fontRecord(size_t nameLength, uint8_t lengthField) {
  Bytes b = {0x31, 0x02,       static_cast<uint8_t>(7 + nameLength), 0, 200, 0, 0, 0, 0xFF,
             0x7F, lengthField};
  const Bytes name(nameLength, 'n');
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(XlsFile, DamagedAndHostileFilesAreRefused) {
  const Bytes good = concat({head(2, 2, {}, 0), labels(2, 2), built(putEof)});
  const Bytes oneStyle =
      concat({head(2, 2, {fontRecord(5, 5)}, 1), labels(2, 2, 2), built(putEof)});
  const size_t headSize = head(2, 2, {}, 0).size();
  Bytes labelOutside = concat({head(2, 2, {}, 0), labels(2, 2), built(putEof)});
  labelOutside[headSize + 14 * 3 + 4] = 2;  // the last LABEL (14 bytes each) in row 3 of 2
  Bytes columnOutside = labelOutside;
  columnOutside[headSize + 14 * 3 + 4] = 1;
  columnOutside[headSize + 14 * 3 + 6] = 2;  // column 3 of 2
  Bytes otherBof = good;
  otherBof[1] = 0x08;  // a later version's BOF
  Bytes lastLabelTextCut = concat({head(2, 2, {}, 0), labels(2, 2)});
  lastLabelTextCut.resize(lastLabelTextCut.size() - 1);
  Bytes bofThenZeros = built([](OutBuffer& b) {
    putBof(b);
    putDimensions(b, 2, 2);
  });
  bofThenZeros.resize(bofThenZeros.size() + 200, 0);
  // The record at `at` given another type; `at` is a record's offset.
  auto retyped = [](Bytes file, size_t at, uint16_t type) {
    putU16(file.data() + at, type);
    return file;
  };
  const size_t kProtectAt = 22, kFirstFontAt = 40, kLabelBytes = 14;
  // 2 x 20 cells: records early among them are read where the stream holds many in a row.
  Bytes longProtect = good;
  longProtect[kProtectAt + 2] = 4;
  const Bytes wide = concat({head(2, 20, {}, 0), labels(2, 20), built(putEof)});
  Bytes textPastBody = wide;
  textPastBody[headSize + 2] = 8;  // a body of the head alone, whose text length still says 2
  Bytes lastTextPastBody = good;
  lastTextPastBody[headSize + 3 * kLabelBytes + 2] = 8;
  lastTextPastBody.resize(lastTextPastBody.size() - 6);  // without the text and EOF
  putU16(lastTextPastBody.data() + headSize + 3 * kLabelBytes + 10, 0xFFFF);
  // Numbers in order, one of them mid-row of a style the file does not define: the only field
  // it differs in from the one before, but for its value.
  const size_t kNumberBytes = 18;
  const Bytes wideNumbers = concat({head(2, 20, {}, 0), numbers(2, 20), built(putEof)});
  Bytes numberOfUndefinedStyle = wideNumbers;
  numberOfUndefinedStyle[headSize + 5 * kNumberBytes + 8] = 2;

  const struct {
    const char* what;
    Bytes file;
    const char* result;
  } cases[] = {
      {"a good file", good, "1"},
      {"a good file with one style", oneStyle, "1"},
      {"a good file without EOF", concat({head(2, 2, {}, 0), labels(2, 2)}), "1"},
      {"empty", {}, "-1"},
      {"another writer's BOF", otherBof, "-1"},
      {"BOF only", Bytes(good.begin(), good.begin() + 8), "-1"},
      {"cut in DIMENSIONS", Bytes(good.begin(), good.begin() + 15), "-1"},
      {"cut in the default fonts", Bytes(good.begin(), good.begin() + 50), "-1"},
      {"cut before the labels", Bytes(good.data(), good.data() + headSize), "-1"},
      {"cut in a LABEL head", Bytes(good.data(), good.data() + headSize + 20), "-1"},
      {"cut in the last LABEL text", lastLabelTextCut, "-1"},
      {"a grid of 0 rows", concat({head(0, 2, {}, 0), built(putEof)}), "1"},
      {"17000 rows", concat({head(17000, 1, {}, 0), labels(1, 1)}), "-1"},
      {"300 columns", concat({head(1, 300, {}, 0), labels(1, 1)}), "-1"},
      {"16384 x 1 declared, file ends", head(16384, 1, {}, 0), "-1"},
      {"LABEL below the grid", labelOutside, "-1"},
      {"LABEL right of the grid", columnOutside, "-1"},
      {"LABEL naming an undefined style", concat({head(2, 2, {}, 0), labels(2, 2, 2)}), "-1"},
      {"user font body of 6 bytes",
       concat({head(2, 2, {Bytes{0x31, 0x02, 6, 0, 200, 0, 0, 0, 0xFF, 0x7F}}, 1), labels(2, 2)}),
       "-1"},
      {"user font name of 32", concat({head(2, 2, {fontRecord(32, 32)}, 1), labels(2, 2)}), "-1"},
      {"user font name of 31", concat({head(2, 2, {fontRecord(31, 31)}, 1), labels(2, 2)}), "1"},
      {"name length field of 200", concat({head(2, 2, {fontRecord(5, 200)}, 1), labels(2, 2)}),
       "-1"},
      {"more fonts than XFs", concat({head(2, 2, {fontRecord(5, 5)}, 0), labels(2, 2)}), "-1"},
      {"more XFs than fonts", concat({head(2, 2, {}, 1), labels(2, 2)}), "-1"},
      {"255 user styles",
       concat({head(2, 2, std::vector<Bytes>(255, fontRecord(1, 1)), 255), labels(2, 2)}), "-1"},
      {"BOF, DIMENSIONS and 200 zero bytes", bofThenZeros, "-1"},
      {"HCENTER where PROTECT belongs", retyped(good, kProtectAt, HCENTER.type), "-1"},
      {"XF where the first default FONT belongs", retyped(good, kFirstFontAt, XF.type), "-1"},
      {"a type that differs from FONT in its high byte only",
       retyped(good, kFirstFontAt, static_cast<uint16_t>(FONT.type ^ 0x0100)), "-1"},
      {"PROTECT of 4 bytes", longProtect, "-1"},
      {"a wide good file", wide, "1"},
      {"COLINFO among the cells", retyped(wide, headSize + 2 * kLabelBytes, COLINFO.type), "-1"},
      {"an unknown type among the cells", retyped(wide, headSize + 2 * kLabelBytes, 0x0203), "-1"},
      {"the last cell of an unknown type", retyped(good, headSize + 3 * kLabelBytes, 0x0203), "-1"},
      {"a wide file of numbers", wideNumbers, "1"},
      {"a number of an undefined style among numbers", numberOfUndefinedStyle, "-1"},
      {"a cell whose text runs past its body", textPastBody, "-1"},
      {"the last cell with a text length of 65535 in a body of 8", lastTextPastBody, "-1"},
      {"254 user styles",
       concat({head(2, 2, std::vector<Bytes>(254, fontRecord(1, 1)), 254), labels(2, 2, 255)}),
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeBytes(path("case.xls"), c.file);
    tb_XLS_FreeValue(workbook);
    openNew();  // a workbook in memory, which every open discards
    EXPECT_EQ(open(path("case.xls")), c.result);
    if (std::string(c.result) == "-1") {
      EXPECT_FALSE(workbook.WorkbookLoaded());
      EXPECT_FALSE(workbook.grid.present());
      EXPECT_EQ(workbook.styles.FontCount(), 0);
      EXPECT_EQ(var("rows"), "");
      EXPECT_EQ(save(path("after.xls")), "0");
    }
  }
}

TEST_F(XlsFile, RefusedFileLeavesPageSetupAndWidthsUntouched) {
  Bytes file = concat({head(2, 2, {}, 0), labels(2, 2)});
  // Landscape and a margin in the file, then a cut in the last cell.
  Bytes landscape = built([](OutBuffer& b) {
    putPls(b);
    putMargin(b, LEFTMARGIN, 4);
  });
  // Offset 40 is between the last flag and the first FONT, where the writer puts PLS and the
  // margins. The reader therefore meets valid settings long before it reaches the damage.
  file.insert(file.begin() + 40, landscape.begin(), landscape.end());
  // Without its last byte the final text is incomplete, so the refusal comes after the page
  // settings have been read. They may take effect only once the whole file has proved good.
  file.resize(file.size() - 1);
  // Differs from the 4 inches in the file, so the check below can tell which of the two values is
  // in force.
  tb_XLS_LeftMargin(pageSetup, 1);
  writeBytes(path("cut.xls"), file);
  EXPECT_EQ(open(path("cut.xls")), "-1");
  EXPECT_EQ(pageSetup.LeftMargin, 1);
  EXPECT_EQ(pageSetup.PageOrientation, 0);
  EXPECT_EQ(assigned("DefaultRowHeight").size(), 0u);
}

TEST_F(XlsFile, SaveResultCodes) {
  // The codes differ by cause: "0" means that there is no workbook to save, "-1" that the target
  // could not be written.
  EXPECT_EQ(save(path("none.xls")), "0");  // no workbook
  EXPECT_FALSE(fs::exists(path("none.xls")));
  openNew();
  EXPECT_EQ(save(""), "-1");
  EXPECT_EQ(save(path("missing-folder/x.xls")), "-1");
  EXPECT_EQ(save(dir_.string()), "-1");
  EXPECT_EQ(save("/dev/full"), "-1");  // a device is written in place, and that fails
  // The failed saves must not leave a partly written or temporary file in the folder.
  EXPECT_EQ(listing(), std::vector<std::string>{"new.xls"});
}

TEST_F(XlsFile, SaveReplacesTheFileALinkNamesAndKeepsTheLink) {
#ifdef _WIN32
  GTEST_SKIP() << "links and /dev/full are POSIX's";
#endif
  openNew();
  fs::create_directory(dir_ / "real");
  writeBytes(dir_ / "real" / "book.xls", Bytes{1, 2, 3});
  // A relative link target is resolved from the link's own folder, so this names real/book.xls
  // beside it.
  fs::create_symlink("real/book.xls", dir_ / "link.xls");
  ASSERT_EQ(save(path("link.xls")), "1");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.xls"));
  // The workbook has not changed since openNew, so the save produces the bytes of new.xls again.
  // They have to arrive in the file behind the link.
  EXPECT_EQ(fileBytes(dir_ / "real" / "book.xls"), fileBytes(path("new.xls")));
  fs::create_symlink("/dev/full", dir_ / "full.xls");
  EXPECT_EQ(save(path("full.xls")), "-1");
  EXPECT_EQ(fs::directory_iterator(dir_ / "real")->path().filename(), "book.xls");
}

TEST_F(XlsFile, NewFileThatCannotBeWrittenIsRemovedAndTheOpenFails) {
  // A new file has 156 bytes, so the three values stand for a failure at the start, inside the
  // second record and at the last byte.
  for (uint64_t after : {0u, 10u, 155u}) {
    testing::BrokenFile broken(path("fresh.xls"), after);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(open(path("fresh.xls")), "-1") << after;
    ::testing::internal::GetCapturedStderr();
    // An empty list shows that the partly written fresh.xls is gone; left behind, it would be
    // found and refused as damaged by the next open.
    EXPECT_EQ(listing(), std::vector<std::string>{}) << after;
  }
}

// A grid of the same size as the one in memory reuses its memory; a file whose cells come out
// of order, twice or not at all, must still leave every cell it does not name empty.
TEST_F(XlsFile, CellsOutOfOrderOverAReusedGrid) {
  openNew();
  // The long texts leave recognisable content in the reused memory. A cell that was not cleared
  // would show its L's.
  const std::string longText(100, 'L');
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 2; ++c) tb_XLS_WriteValue(workbook, r, c, longText.c_str(), 0, "ret");
  ASSERT_EQ(save(path("full.xls")), "1");
  ASSERT_EQ(open(path("full.xls")), "1");  // a 2 x 2 grid of text blocks in memory
  // Four LABELs for four cells, so the count is right although (0,0) comes twice and (1,0) is
  // missing. The reader cannot take the number of records as proof that each cell was filled. For
  // a cell that comes twice the later text stands.
  Bytes shuffled = built([](OutBuffer& b) {
    putLabel(b, 1, 1, 0, "d", 1);
    putLabel(b, 0, 0, 0, "a", 1);
    putLabel(b, 0, 0, 0, std::string(20, 'A').c_str(), 20);
    putLabel(b, 0, 1, 0, "b", 1);  // (1, 0) is never named
  });
  writeBytes(path("shuffled.xls"), concat({head(2, 2, {}, 0), shuffled, {0x0A, 0, 0, 0}}));
  ASSERT_EQ(open(path("shuffled.xls")), "1");
  // The cells are given here as tb_XLS_ReadValue counts them, from 1, so the file's (1,0) is {2,
  // 1}. It had a long text in the previous workbook and must now read as empty.
  const std::pair<std::pair<int, int>, std::string> want[] = {
      {{1, 1}, std::string(20, 'A')}, {{1, 2}, "b"}, {{2, 1}, ""}, {{2, 2}, "d"}};
  for (const auto& [cell, text] : want) {
    tb_XLS_ReadValue(workbook, cell.first, cell.second, "value", "ret");
    EXPECT_EQ(var("value"), text) << cell.first << "," << cell.second;
  }
  // Refused half-way through the cells, over the same reused memory: nothing left over.
  Bytes halfway = built([](OutBuffer& b) {
    putLabel(b, 0, 0, 0, "a", 1);
    putLabel(b, 0, 1, 0, "b", 1);
    putLabel(b, 9, 0, 0, "c", 1);  // outside the grid
    putLabel(b, 1, 1, 0, "d", 1);
  });
  // The full workbook is opened again so that the refused file meets the same reused grid, with
  // text in each cell.
  ASSERT_EQ(open(path("full.xls")), "1");
  writeBytes(path("halfway.xls"), concat({head(2, 2, {}, 0), halfway, {0x0A, 0, 0, 0}}));
  EXPECT_EQ(open(path("halfway.xls")), "-1");
  // Out of order first, then a row just past the grid: its place would be the cell count.
  Bytes pastTheEnd = built([](OutBuffer& b) {
    putLabel(b, 1, 1, 0, "a", 1);
    putLabel(b, 0, 0, 0, "b", 1);
    // In a 2 x 2 grid the place of (2,0) is 2 * 2 + 0 = 4, one past the last valid place 3. A
    // range check that let the cell count itself through would write behind the grid.
    putLabel(b, 2, 0, 0, "c", 1);
    putLabel(b, 0, 1, 0, "d", 1);
  });
  writeBytes(path("past.xls"), concat({head(2, 2, {}, 0), pastTheEnd, {0x0A, 0, 0, 0}}));
  EXPECT_EQ(open(path("past.xls")), "-1");
  EXPECT_EQ(workbook.WorkbookLoaded(), 0);
}

// More cells than the stream's buffer holds, with texts short and long, into a fresh grid and
// into a reused one: every cell comes back, also those whose record crosses a refill. The file
// is large enough for threads, and small enough that a fresh grid's open takes none: the two
// opens take the two ways.
TEST_F(XlsFile, CellsAcrossTheStreamsBlocksIntoFreshAndReusedGrids) {
  openNew();
  tb_XLS_ReDimRow(workbook, 16384, "r");
  tb_XLS_ReDimColumn(workbook, 8, "r");
  auto text = [](int r, int c) {
    const int k = (r * 8 + c) % 23;
    return k == 22 ? std::string(200, static_cast<char>('a' + c))
                   : std::string(static_cast<size_t>(k), 'x') + std::to_string(r);
  };
  for (int r = 1; r <= 16384; ++r)
    for (int c = 1; c <= 8; ++c)
      tb_XLS_WriteValue(workbook, r, c, text(r, c).c_str(), static_cast<uint8_t>(c % 2), "r");
  ASSERT_EQ(save(path("big.xls")), "1");
  ASSERT_GE(fs::file_size(path("big.xls")), InStream::kThreadsFrom);
  ASSERT_LT(fs::file_size(path("big.xls")), RecordReader::kAloneBelow);
  for (const char* grid : {"fresh", "reused"}) {
    SCOPED_TRACE(grid);
    if (std::string(grid) == "fresh") tb_XLS_FreeValue(workbook);
    ASSERT_EQ(open(path("big.xls")), "1");
    for (int r = 1; r <= 16384; ++r)
      for (int c = 1; c <= 8; ++c) {
        const CellRecord& cell = workbook.grid.at(r, c);
        ASSERT_EQ(std::string(cell.text(), cell.TextLength), text(r, c)) << r << "," << c;
        ASSERT_EQ(cell.StyleIndex, c % 2) << r << "," << c;
      }
  }
}

// A grid saved in parts, on helper threads where there are processors for them, is byte for
// byte the grid made in one run, however its rows differ from those the parts and the file's
// room are sized by: a band of long rows in a grid of short ones (a part outgrows its block,
// the size told is too small), long rows at both ends of empty ones, and numbers.
TEST_F(XlsFile, AGridSavedInPartsIsTheGridMadeInOneRun) {
  constexpr int kRows = 1200, kColumns = 256;
  const struct {
    const char* name;
    std::function<void(Workbook&, int, int)> cell;
  } grids[] = {
      {"a band of long rows",
       [](Workbook& wb, int r, int c) {
         const int n = r > 460 && r < 520 ? 100 + (r * 37 + c) % 150 : 1;
         CellRecord& cell = wb.grid.at(r, c);
         ASSERT_TRUE(wb.grid.setText(cell, std::string(static_cast<size_t>(n), 'm').c_str(),
                                     static_cast<uint8_t>(n)));
       }},
      {"long at both ends",
       [](Workbook& wb, int r, int c) {
         if (r != 1 && r != kRows) return;
         CellRecord& cell = wb.grid.at(r, c);
         ASSERT_TRUE(wb.grid.setText(cell, std::string(200, 'e').c_str(), 200));
       }},
      {"numbers",
       [](Workbook& wb, int r, int c) { wb.grid.setNumber(wb.grid.at(r, c), r + c / 256.0); }},
  };
  for (const auto& g : grids) {
    SCOPED_TRACE(g.name);
    loadWorkbook(kRows, kColumns);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) g.cell(workbook, r, c);
    const Bytes want = built([&](OutBuffer& b) {
      putSheetRecords(b, workbook, pageSetup, 0, 0);
      putEof(b);
    });
    ASSERT_GT(want.size(), 3 * OutBuffer::kBlock);
    ASSERT_EQ(save(path("parts.xls")), "1");
    std::ifstream in(path("parts.xls"), std::ios::binary);
    const Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
  }
}

// Cells read in pieces, each from where a record seems to start, are the cells read in one
// run: also where a text holds what looks like a run of records of later cells (a piece that
// starts inside it is not kept), where a record is refused, and where cells come out of order.
TEST_F(XlsFile, CellsReadInPiecesAreTheCellsReadInOne) {
  constexpr uint16_t kRows = 64, kColumns = 4;
  // A text holding five LABELs of cells further on, in order, as a file would have them.
  const Bytes fake = built([](OutBuffer& b) {
    for (uint16_t c = 0; c < kColumns; ++c) putLabel(b, 60, c, 0, "zz", 2);
    putLabel(b, 61, 0, 0, "zz", 2);
  });
  const std::string decoy(fake.begin(), fake.end());
  auto cells = [&](int variant) {
    return built([&](OutBuffer& b) {
      for (uint16_t r = 0; r < kRows; ++r)
        for (uint16_t c = 0; c < kColumns; ++c) {
          uint16_t row = r, column = c;
          if (variant == 2 && r == 30 && c < 2) column = static_cast<uint16_t>(1 - c);  // swapped
          // Appended, not concatenated: GCC 12 at -O3 warns of a false overlap in the latter.
          std::string text = (r * kColumns + c) % 7 == 3 ? decoy
                             : c == 2                    ? std::string(20, 'L')
                                                         : "R";
          if (c != 2) text += std::to_string(r);
          const uint8_t style = variant == 1 && r == 40 && c == 1 ? 9 : 0;  // undefined
          if (c == 3 && r % 5 == 0)
            putNumber(b, row, column, style, r + 0.25);
          else
            putLabel(b, row, column, style, text.data(), static_cast<uint8_t>(text.size()));
        }
    });
  };
  struct Opened {
    std::string ret;
    std::vector<std::string> cells;
  };
  auto openAll = [&](const std::string& file) {
    Opened o{open(file), {}};
    if (workbook.WorkbookLoaded())
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c) {
          const CellRecord& cell = workbook.grid.at(r, c);
          o.cells.push_back(std::to_string(cell.StyleIndex) + ":" +
                            (cell.isNumber() ? std::to_string(cell.number())
                                             : std::string(cell.text(), cell.TextLength)));
        }
    return o;
  };
  for (int variant : {0, 1, 2}) {
    SCOPED_TRACE(variant);
    const std::string file = path("pieces.xls");
    writeBytes(file, concat({head(kRows, kColumns, {}, 0), cells(variant), {0x0A, 0, 0, 0}}));
    const Opened whole = openAll(file);
    EXPECT_EQ(whole.ret, variant == 1 ? "-1" : "1");
    // Blocks read by position too: their ends fall inside records, and on the decoys.
    for (bool byPosition : {false, true})
      for (size_t bytes : {size_t{16}, size_t{45}, size_t{300}, size_t{1000}}) {
        SCOPED_TRACE(std::to_string(bytes) + (byPosition ? " by position" : ""));
        RecordReader::cutIntoPieces(bytes, byPosition);
        const Opened pieces = openAll(file);
        RecordReader::cutIntoPieces(0);
        EXPECT_EQ(pieces.ret, whole.ret);
        EXPECT_EQ(pieces.cells, whole.cells);
      }
  }
}

// Bytes whose reads by position go wrong: failing from an offset on, a file cut after its
// size was taken, or one whose bytes change after the first read by position.
class UnsteadyBytes final : public Source {
 public:
  enum class Fault { FailsFrom, CutAfterSize, ChangesMeanwhile };
  UnsteadyBytes(const Bytes& bytes, const Bytes& later, Fault fault, uint64_t at)
      : bytes_(bytes), changed_(later), fault_(fault), at_(at) {}
  uint64_t size() const override {
    return fault_ == Fault::CutAfterSize ? bytes_.size() + at_ : bytes_.size();
  }
  size_t read(void* dst, size_t n) override {
    const size_t take = std::min(n, bytes_.size() - read_);
    memcpy(dst, now().data() + read_, take);
    read_ += take;
    return take;
  }
  bool readsAt() const override { return true; }
  bool readAt(uint64_t offset, void* dst, size_t n) override {
    const Bytes& from = now();
    if (fault_ == Fault::ChangesMeanwhile) changed = true;
    if (fault_ == Fault::FailsFrom && offset + n > at_) return false;
    if (offset > from.size() || n > from.size() - offset) return false;
    memcpy(dst, from.data() + offset, n);
    return true;
  }
  bool seek(uint64_t offset) override {
    read_ = static_cast<size_t>(std::min<uint64_t>(offset, bytes_.size()));
    return true;
  }
  bool changed = false;

 private:
  const Bytes& now() const { return changed ? changed_ : bytes_; }
  const Bytes& bytes_;
  const Bytes& changed_;
  Fault fault_;
  uint64_t at_;
  size_t read_ = 0;
};

// Cells read by position from a source that fails, is cut or changes: the answer and the
// message are the serial parse's, and a file that changed gives each cell from one version;
// short texts, and long ones, which go to room taken for each block.
TEST_F(XlsFile, CellsReadByPositionFallBackToTheSerialParse) {
  constexpr uint16_t kRows = 200, kColumns = 6;
  std::string tail;  // after each cell's own text: long texts where it is long
  auto book = [&](char letter) {
    return concat({head(kRows, kColumns, {}, 0),
                   built([&](OutBuffer& b) {
                     for (uint16_t r = 0; r < kRows; ++r)
                       for (uint16_t c = 0; c < kColumns; ++c) {
                         const std::string text = letter + std::to_string(r * kColumns + c) + tail;
                         putLabel(b, r, c, 0, text.data(), static_cast<uint8_t>(text.size()));
                       }
                   }),
                   {0x0A, 0, 0, 0}});
  };
  using Fault = UnsteadyBytes::Fault;
  struct Case {
    Fault fault;
    double at;  // of the file's size
  };
  for (size_t tailBytes : {size_t{0}, size_t{200}})
    for (const Case& c : {Case{Fault::FailsFrom, 0}, Case{Fault::FailsFrom, 0.5},
                          Case{Fault::CutAfterSize, 0.01}, Case{Fault::ChangesMeanwhile, 0}}) {
      tail.assign(tailBytes, '.');
      const Bytes a = book('a'), b = book('b');
      const auto at = static_cast<uint64_t>(static_cast<double>(a.size()) * c.at);
      SCOPED_TRACE(std::to_string(static_cast<int>(c.fault)) + " at " + std::to_string(at) +
                   (tailBytes ? ", long texts" : ""));
      auto openFrom = [&](bool byPosition) {
        UnsteadyBytes source(a, b, c.fault, at);
        lastMessage();  // taken, so that only this open's is left
        RecordReader::cutIntoPieces(byPosition ? 500 + tailBytes * 20 : 0, byPosition);
        openWorkbookFrom(workbook, pageSetup, source, "rows", "columns", "formats", "images",
                         "ret");
        RecordReader::cutIntoPieces(0);
        std::vector<std::string> cells;
        if (workbook.WorkbookLoaded())
          for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kColumns; ++col)
              cells.emplace_back(workbook.grid.at(r, col).text(),
                                 workbook.grid.at(r, col).TextLength);
        return std::make_tuple(var("ret"), lastMessage(), cells, source.changed);
      };
      const auto [serialRet, serialSays, serialCells, serialChanged] = openFrom(false);
      const auto [ret, says, cells, changed] = openFrom(true);
      EXPECT_EQ(ret, serialRet);
      EXPECT_EQ(says, serialSays);
      if (c.fault != Fault::ChangesMeanwhile) {
        EXPECT_FALSE(serialChanged);
        EXPECT_EQ(cells, serialCells);
        continue;
      }
      // Changed after the first read by position: every cell is its own, of either version.
      ASSERT_TRUE(changed);
      ASSERT_EQ(cells.size(), size_t{kRows} * kColumns);
      for (size_t k = 0; k < cells.size(); ++k)
        EXPECT_TRUE(cells[k] == "a" + std::to_string(k) + tail ||
                    cells[k] == "b" + std::to_string(k) + tail)
            << k << ": " << cells[k];
    }
}

// Long texts read by position go into room taken for each block: the cells are those of one
// run, over block ends, among short texts and numbers, where long texts stop coming (and room
// stops being taken) or come only later; again over the workbook just opened, whose blocks of
// texts are reused; and the workbook edited and saved is the one the serial parse gives.
TEST_F(XlsFile, LongTextsReadByPositionAreTheTextsReadInOne) {
  constexpr int kRows = 120, kColumns = 8;
  // Every cell's text, its place first; an empty one is a number.
  auto longText = [](int k) {
    std::string t = std::to_string(k) + "L";
    return t + std::string(static_cast<size_t>(15 + k * 37 % 241) - t.size(),
                           static_cast<char>('a' + k % 26));
  };
  auto shortText = [](int k) { return "s" + std::to_string(k); };
  const struct {
    const char* name;
    std::function<std::string(int)> text;  // of cell k, counted from 0 in file order
  } kinds[] = {
      {"255 bytes", [](int k) { return std::to_string(k) + std::string(250, 'x'); }},
      {"a mix", [&](int k) { return k % 5 == 4   ? ""
                                    : k % 3 == 0 ? shortText(k)
                                                 : longText(k); }},
      {"long, then short", [&](int k) { return k < 90 ? longText(k) : shortText(k); }},
      {"short, then long", [&](int k) { return k < 500 ? shortText(k) : longText(k); }},
  };
  auto cellsOf = [&] {
    std::vector<std::string> cells;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        const CellRecord& cell = workbook.grid.at(r, c);
        cells.push_back(cell.isNumber() ? std::to_string(cell.number())
                                        : std::string(cell.text(), cell.TextLength));
      }
    return cells;
  };
  // Replaced by a longer, a shorter and a same-length text, and emptied, then saved.
  auto editedAndSaved = [&] {
    tb_XLS_WriteValue(workbook, 1, 1, std::string(255, 'W').c_str(), 0, "r");
    tb_XLS_WriteValue(workbook, 2, 2, "w", 0, "r");
    tb_XLS_WriteValue(workbook, 3, 3, std::string(workbook.grid.at(3, 3).TextLength, 'S').c_str(),
                      0, "r");
    tb_XLS_WriteValue(workbook, 4, 4, "", 0, "r");
    EXPECT_EQ(save(path("edited.xls")), "1");
    return fileBytes(path("edited.xls"));
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const std::string file = path("long.xls");
    writeBytes(file, concat({head(kRows, kColumns, {}, 0),
                             built([&](OutBuffer& b) {
                               for (int k = 0; k < kRows * kColumns; ++k) {
                                 const auto r = static_cast<uint16_t>(k / kColumns);
                                 const auto c = static_cast<uint16_t>(k % kColumns);
                                 const std::string t = kind.text(k);
                                 if (t.empty())
                                   putNumber(b, r, c, 0, k + 0.5);
                                 else
                                   putLabel(b, r, c, 0, t.data(), static_cast<uint8_t>(t.size()));
                               }
                             }),
                             {0x0A, 0, 0, 0}}));
    ASSERT_EQ(open(file), "1");
    const std::vector<std::string> whole = cellsOf();
    ASSERT_EQ(whole[7], kind.text(7).empty() ? std::to_string(7.5) : kind.text(7));
    const Bytes wholeEdited = editedAndSaved();
    for (bool byPosition : {false, true})
      for (size_t bytes : {size_t{45}, size_t{300}, size_t{1000}, size_t{5000}}) {
        SCOPED_TRACE(std::to_string(bytes) + (byPosition ? " by position" : ""));
        RecordReader::cutIntoPieces(bytes, byPosition);
        for (int again = 0; again < 2; ++again) {
          EXPECT_EQ(open(file), "1");
          EXPECT_EQ(cellsOf(), whole);
        }
        RecordReader::cutIntoPieces(0);
        EXPECT_TRUE(editedAndSaved() == wholeEdited);
      }
  }
}

// A file large enough to be read by position whose records before the cells run up to, across
// and past the end of the stream's first read: the cells and the widths are all there.
TEST_F(XlsFile, RecordsBeforeTheCellsPastTheFirstReadOfALargeFile) {
  constexpr uint16_t kRows = 1100, kColumns = 256;
  // Appended, not concatenated: GCC 12 at -O3 warns of a false overlap in the latter.
  auto cellText = [](int k) {
    std::string text = "t";
    text += std::to_string(k);
    return text;
  };
  const Bytes cells = built([&](OutBuffer& b) {
    for (uint16_t r = 0; r < kRows; ++r)
      for (uint16_t c = 0; c < kColumns; ++c) {
        const std::string text = cellText(r * kColumns + c);
        putLabel(b, r, c, 0, text.data(), static_cast<uint8_t>(text.size()));
      }
  });
  const Bytes start = head(kRows, kColumns, {}, 0);
  constexpr size_t kColInfo = 16;
  const size_t first = InStream::kHead;
  for (size_t widths : {size_t{3}, (first - start.size()) / kColInfo,
                        (first - start.size()) / kColInfo + 1, 2 * first / kColInfo}) {
    SCOPED_TRACE(widths);
    const Bytes colInfos = built([&](OutBuffer& b) {
      for (size_t k = 0; k < widths; ++k)
        putColInfo(b, static_cast<uint8_t>(k), static_cast<uint8_t>(k / 256 % 50 + 1));
    });
    const std::string file = path("long-head.xls");
    writeBytes(file, concat({start, colInfos, cells, {0x0A, 0, 0, 0}}));
    ASSERT_GE(fs::file_size(file), InStream::kThreadsFrom);
    ASSERT_EQ(open(file), "1");
    for (size_t k = 0; k < kColumns; ++k) {
      const int want =
          k < widths ? static_cast<int>((widths - 1 - (widths - 1 - k) % 256) / 256 % 50 + 1) : 0;
      EXPECT_EQ(workbook.widths[k].width, want) << k;
    }
    size_t wrong = 0;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c) {
        const CellRecord& cell = workbook.grid.at(r, c);
        wrong += std::string(cell.text(), cell.TextLength) != cellText((r - 1) * kColumns + c - 1);
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// Room for the long texts read by position that the memory cannot give: the open either
// gives every cell or answers -1 and leaves no workbook, whichever block of texts it is that
// finds no memory (the child dies of a signal where a failed room is not handled).
TEST_F(XlsFile, LongTextsReadByPositionWithoutMemoryForTheirRoom) {
#ifdef TB_NO_MEMORY_LIMIT
  GTEST_SKIP() << TB_NO_MEMORY_LIMIT;
#else
  constexpr int kRows = 184, kColumns = 256;  // 12 MB of 255-byte texts: three blocks of texts
  auto textOf = [](int k, char* out) {
    memset(out, 'x', 255);
    const int n = snprintf(out, 16, "%d", k);
    out[n] = '.';
  };
  const std::string file = path("long.xls");
  writeBytes(file, concat({head(kRows, kColumns, {}, 0),
                           built([&](OutBuffer& b) {
                             char text[256];
                             for (int k = 0; k < kRows * kColumns; ++k) {
                               textOf(k, text);
                               putLabel(b, static_cast<uint16_t>(k / kColumns),
                                        static_cast<uint16_t>(k % kColumns), 0, text, 255);
                             }
                           }),
                           {0x0A, 0, 0, 0}}));
  bool opened = false, refused = false;
  for (size_t mib = 8; mib <= 128; mib += 4) {
    SCOPED_TRACE(std::to_string(mib) + " MiB");
    const int status = testing::underMemoryLimit(mib << 20, [&] {
      host.keepLog = false;
      ::testing::internal::CaptureStderr();  // the refusals' messages
      RecordReader::cutIntoPieces(size_t{64} << 10, true);
      if (open(file) != "1") return workbook.WorkbookLoaded() ? 3 : 1;
      char want[256];
      for (int k = 0; k < kRows * kColumns; ++k) {
        textOf(k, want);
        const CellRecord& cell = workbook.grid.at(k / kColumns + 1, k % kColumns + 1);
        if (cell.TextLength != 255 || memcmp(cell.text(), want, 255) != 0) return 2;
      }
      return 0;
    });
    EXPECT_TRUE(status == 0 || status == 1)
        << status << ": 2, a cell lost; 3, a workbook left; below 0, the child died";
    opened |= status == 0;
    refused |= status == 1;
  }
  EXPECT_TRUE(opened && refused) << "the limits do not reach from a refused open to one that works";
#endif
}

// A workbook file of rows x columns cells, every text `textLength` bytes long, made as it is
// read: the largest of them is over a gigabyte, which no test should write to a disk.
class GeneratedBook final : public Source {
 public:
  // One LABEL is enough to stand for all cells: they have the same text and length, and read()
  // fills in row and column as it goes. With equal lengths the end of the cells is a plain
  // product, worked out in 64 bits.
  GeneratedBook(uint16_t rows, uint16_t columns, uint8_t textLength)
      : head_(head(rows, columns, {}, 0)), columns_(columns) {
    OutBuffer b;
    const std::string text(textLength, 'T');
    putLabel(b, 0, 0, 0, text.data(), textLength);
    label_.assign(b.bytes(), b.bytes() + b.size());
    labelsEnd_ = head_.size() + uint64_t{rows} * columns * label_.size();
  }
  uint64_t size() const override { return labelsEnd_ + sizeof kEof; }
  // Copies piece by piece from the head, the current LABEL or EOF until n bytes are delivered or
  // the end is reached. It returns less than n only at the end, and 0 from then on. Reading goes
  // forward from at_, so one object serves one open.
  size_t read(void* dst, size_t n) override {
    uint8_t* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < n && at_ < size()) {
      const uint8_t* from;
      uint64_t left;
      if (at_ < head_.size()) {
        from = head_.data() + at_;
        left = head_.size() - at_;
      } else if (at_ < labelsEnd_) {
        // Finds the cell from the position alone, so a request may stop and resume anywhere inside
        // a record. In a 2 x 3 book with 267-byte LABELs, 1073 bytes past the head is cell 4 at
        // offset 5, which is row 1, column 1.
        const uint64_t cell = (at_ - head_.size()) / label_.size();
        const uint64_t offset = (at_ - head_.size()) % label_.size();
        // The numbers are written again for each piece, also when a piece begins inside the
        // record. label_ therefore matches the cell before any of it is copied.
        putU16(label_.data() + kHeaderSize, static_cast<uint16_t>(cell / columns_));
        putU16(label_.data() + kHeaderSize + 2, static_cast<uint16_t>(cell % columns_));
        from = label_.data() + offset;
        left = label_.size() - offset;
      } else {
        from = kEof + (at_ - labelsEnd_);
        left = size() - at_;
      }
      // The smaller value is chosen in 64 bits and narrowed afterwards. It cannot exceed n - done,
      // so it fits size_t on a 32-bit host too.
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, n - done));
      memcpy(out + done, from, piece);
      done += piece;
      at_ += piece;
    }
    return done;
  }

 private:
  static constexpr uint8_t kEof[4] = {0x0A, 0, 0, 0};
  Bytes head_;
  Bytes label_;
  uint64_t columns_;
  uint64_t labelsEnd_;
  uint64_t at_ = 0;
};

// The largest grid of 255-byte texts needs over a gigabyte beside its 64 MiB of cells, more
// than a 32-bit host may have. The open that runs short answers -1 and leaves no workbook,
// and the host goes on: the next open works.
TEST_F(XlsFile, OpenThatRunsOutOfMemoryLeavesNoWorkbookAndTheHostGoesOn) {
#ifdef TB_NO_MEMORY_LIMIT
  GTEST_SKIP() << TB_NO_MEMORY_LIMIT;
#else
  // The limit of 512 MiB lies between the 64 MiB of cells and the gigabyte of texts. The grid
  // itself can be had, and memory runs out while the cells are being read, when there is a
  // half-built workbook to clear away.
  const int status = testing::underMemoryLimit(size_t{512} << 20, [this] {
    host.keepLog = false;
    GeneratedBook largest(kMaxRows, kMaxColumns, 255);
    openWorkbookFrom(workbook, pageSetup, largest, "rows", "columns", "formats", "images", "ret");
    if (var("ret") != "-1") return 1;
    if (workbook.WorkbookLoaded() || var("rows") != "") return 2;
    // Three columns set this book apart from the usual 2 x 2, so ColumnCount() shows that the
    // second open really delivered its own file.
    GeneratedBook small(2, 3, 255);
    openWorkbookFrom(workbook, pageSetup, small, "rows", "columns", "formats", "images", "ret");
    return var("ret") == "1" && workbook.ColumnCount() == 3 ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "1: not refused; 2: a workbook left; 3: no open after it; -1: the "
                          "process died";
#endif
}

}  // namespace
}  // namespace tb
