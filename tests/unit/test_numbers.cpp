// Number cells, the new workbook without a file, and the last message: the value texts taken
// and refused, what a number cell is to the other actions, and how it travels through a file
// and a page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "book/open.h"
#include "book/save.h"
#include "fixture.h"
#include "host/dispatch.h"
#include "html/html_export.h"
#include "images/pictures.h"
#include "store/cells.h"
#include "store/messages.h"
#include "store/text.h"
#include "test_xls_walk.h"
#include "xls/records.h"

namespace tb {
namespace {

using Bytes = std::vector<uint8_t>;

bool sameBits(double a, double b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

TEST(StrictNumber, TakesADecimalNumberAndNothingElse) {
  const struct {
    const char* text;
    double value;
  } taken[] = {
      {"0", 0},
      {"12", 12},
      {"-3.5", -3.5},
      {"+7", 7},
      {"1.5E3", 1500},
      {"1.5e+3", 1500},
      {"25e-1", 2.5},
      {"0.1", 0.1},
      {"007.50", 7.5},
      {"-0", -0.0},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", DBL_MAX},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"0.000000000000000000000000000001e330", 1e300},
      {"-0.000", -0.0},
      {"0000000000000000000001.5", 1.5},
      {"18446744073709551617", 18446744073709551617.0},
  };
  for (const auto& c : taken) {
    double x = 99;
    EXPECT_TRUE(strictNumber(c.text, x)) << c.text;
    EXPECT_TRUE(sameBits(x, c.value)) << c.text << " gave " << x;
  }
  const char* refused[] = {"",      " 1",    "1 ",   "1,5",   ".5",   "5.",   "1e",    "1e+",
                           "+-1",   "--1",   "0x10", "inf",   "-inf", "nan",  "1e400", "-2e308",
                           "1.2.3", "12abc", "1e5x", "1_000", "\t1",  "1e-",  "e5",    "999e306",
                           "+",     "-",     ".",    "-.5",   "1.e5", "1.5.", "-+0"};
  const std::string pastRange[] = {"1e400", "-2e308", "999e306"};
  for (const char* text : refused) {
    double x = 99;
    bool tooLarge = !std::count(std::begin(pastRange), std::end(pastRange), text);
    EXPECT_FALSE(strictNumber(text, x, &tooLarge)) << '"' << text << '"';
    EXPECT_EQ(x, 99) << text;
    EXPECT_EQ(tooLarge, std::count(std::begin(pastRange), std::end(pastRange), text) == 1) << text;
  }
}

// Texts of up to 15 digits take a short way; it must give the bits the general conversion
// gives, on both sides of that length, with runs of zeros, signs and long fractions.
TEST(StrictNumber, ShortDecimalsReadAsTheGeneralConversionReadsThem) {
  std::mt19937_64 random(7);
  for (int k = 0; k < 200000; ++k) {
    const uint64_t bits = random();
    std::string text;
    if (bits & 1) text += (bits & 2) ? '-' : '+';
    const int wholeDigits = 1 + static_cast<int>((bits >> 2) % 17);
    const int decimals = static_cast<int>((bits >> 8) % 19);
    // One text in three of zeros and ones only, for the runs of zeros.
    const uint64_t base = (bits >> 20) % 3 == 0 ? 2 : 10;
    for (int d = 0; d < wholeDigits; ++d) text += static_cast<char>('0' + random() % base);
    if (decimals) text += '.';
    for (int d = 0; d < decimals; ++d) text += static_cast<char>('0' + random() % base);
    const char* from = text.c_str() + (text[0] == '+' ? 1 : 0);
    double want = 0;
    std::from_chars(from, text.c_str() + text.size(), want);
    double got = 99;
    ASSERT_TRUE(strictNumber(text.c_str(), got)) << text;
    ASSERT_TRUE(sameBits(got, want)) << text << " gave " << got;
  }
}

// The number-to-text rule is "%.15G" of the C library in the C locale, and the rule's short
// way must agree with it for every value: whole numbers, few decimals, any bits, and the
// edges where %G changes to the exponent form.
TEST(NumberText, IsWhatTheCLibraryWritesWithFifteenDigits) {
#ifdef _WIN32
  GTEST_SKIP() << "compared with the C library of the Linux build, whose %G is the rule's";
#endif
  std::vector<double> values = {0,
                                -0.0,
                                1e-4,
                                9.9999999999999e-5,
                                1e15,
                                999999999999999,
                                1e15 - 0.5,
                                0.1,
                                1.0 / 3,
                                123456789.123456789,
                                1e300,
                                -2.5e-7,
                                5e-324,
                                DBL_MAX,
                                100,
                                1500,
                                0.30000000000000004,
                                -1,
                                999999999999999.9,
                                99999999999999.99,
                                9007199254740993.0,
                                0.000123,
                                -0.00010000000000000001,
                                1e14 + 0.5,
                                123456789012345.6,
                                12345678901234.56};
  // Whole numbers and few decimals at every magnitude, each side of the powers of ten.
  for (int e = 0; e <= 16; ++e) {
    const double ten = std::pow(10.0, e);
    for (double x : {ten - 1, ten, ten + 1, std::nextafter(ten, 0.0), std::nextafter(ten, 2 * ten)})
      for (double sign : {1.0, -1.0}) values.push_back(sign * x);
  }
  // Values as a grid of "<row>.<column>" holds them.
  for (int row = 1; row <= 16384; row += 7)
    for (int column = 1; column <= 256; column += 5)
      values.push_back(
          std::strtod((std::to_string(row) + "." + std::to_string(column)).c_str(), nullptr));
  std::mt19937_64 random(42);
  for (int k = 0; k < 20000; ++k) {
    const uint64_t bits = random();
    double any;
    memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any)) values.push_back(any);
    values.push_back(
        static_cast<double>(static_cast<int64_t>(bits % 2000000000001) - 1000000000000) /
        std::pow(10.0, static_cast<double>(bits % 9)));
    values.push_back(static_cast<double>(static_cast<int64_t>(bits >> 13) - (int64_t{1} << 50)));
    values.push_back(
        std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 120) - 100));
  }
  for (double x : values) {
    char want[64];
    snprintf(want, sizeof want, "%.15G", x);
    ASSERT_STREQ(plainNumber(x), want) << x;
  }
}

class Numbers : public testing::WorkbookTest {
 protected:
  void SetUp() override {
    WorkbookTest::SetUp();
    loadWorkbook(4, 3);
    lastMessage();
  }
  std::string number(int row, int column, const std::string& value, int style = 0) {
    tb_XLS_WriteNumber(workbook, row, column, value.c_str(), static_cast<uint8_t>(style), "r");
    return var("r");
  }
  std::string text(int row, int column, const std::string& value, int style = 0) {
    tb_XLS_WriteValue(workbook, row, column, value.c_str(), static_cast<uint8_t>(style), "r");
    return var("r");
  }
  std::string read(int row, int column) {
    tb_XLS_ReadValue(workbook, row, column, "v", "r");
    return var("v");
  }
  const CellRecord& cell(int row, int column) { return workbook.grid.at(row, column); }
  // A saved copy of the workbook, as the file's bytes.
  Bytes saved() {
    MemorySink sink;
    EXPECT_TRUE(writeWorkbook(workbook, pageSetup, sink, 0, StoredPictures{}));
    return sink.bytes();
  }
  void open(const Bytes& file) {
    MemorySource source(file.data(), file.size());
    openWorkbookFrom(workbook, pageSetup, source, "rows", "columns", "formats", "images", "ret");
    ASSERT_EQ(var("ret"), "1");
  }
};

TEST_F(Numbers, WriteChecksAsAWriteOfTextAndARefusalLeavesTheCell) {
  tb_XLS_SetStyleForCell(workbook, "A,10,0,0,0,0,x", "", "0,0,0,0", 2, "s");  // XfCount 1
  const struct {
    int row, column, style;
    const char* value;
    const char* want;
  } cases[] = {
      {1, 1, 0, "12", "1"},   {4, 3, 2, "-3.5", "1"},   {0, 1, 0, "1", "-1"}, {5, 1, 0, "1", "-1"},
      {1, 0, 0, "1", "-1"},   {1, 4, 0, "1", "-1"},     {1, 1, 3, "1", "-1"}, {1, 1, 4, "1", "-1"},
      {1, 1, 0, "abc", "-1"}, {1, 1, 0, "1e999", "-1"}, {1, 1, 0, "", "-1"},  {9, 9, 9, "x", "-1"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(text(2, 2, "keep", 2), "1");
    EXPECT_EQ(number(c.row, c.column, c.value, c.style), c.want)
        << c.row << "," << c.column << " " << c.value << " style " << c.style;
    EXPECT_EQ(assigned("r").end()[-2], "");  // emptied first
    if (std::string(c.want) == "-1") {
      EXPECT_NE(lastMessage(), "") << "no line for " << c.value;
      EXPECT_EQ(read(2, 2), "keep");
      EXPECT_EQ(cell(2, 2).StyleIndex, 2);
      EXPECT_FALSE(cell(2, 2).isNumber());
    } else {
      EXPECT_TRUE(cell(c.row, c.column).isNumber());
      EXPECT_EQ(cell(c.row, c.column).StyleIndex, c.style);
    }
  }
  clearWorkbook(workbook);
  EXPECT_EQ(number(1, 1, "x", 9), "0");
  EXPECT_EQ(number(1, 1, "1"), "0");
}

TEST_F(Numbers, AValuePastTheRangeIsToldAsTooLargeNotAsNoNumber) {
  const struct {
    const char* value;
    const char* line;
  } cases[] = {
      {"1e309", "Can't write cell 1,1: \"1e309\" is too large for a number"},
      {"-2e308", "Can't write cell 1,1: \"-2e308\" is too large for a number"},
      {"1e30x", "Can't write cell 1,1: \"1e30x\" is not a number such as 12, -3.5 or 1.5E3"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(number(1, 1, "7"), "1");
    EXPECT_EQ(number(1, 1, c.value), "-1") << c.value;
    EXPECT_EQ(lastMessage(), c.line);
    EXPECT_EQ(read(1, 1), "7") << c.value;
  }
}

// The line of a refused number names its first fault only: the workbook, the cell's place,
// the value, then the style.
TEST_F(Numbers, ARefusalTellsItsFirstFault) {
  const std::string notANumber = " is not a number such as 12, -3.5 or 1.5E3";
  const struct {
    int row;
    const char* value;
    int style;
    std::string line;
  } cases[] = {
      {5, "abc", 9, "Can't write cell 5,1: outside the sheet of 4 rows and 3 columns"},
      {1, "abc", 9, "Can't write cell 1,1: \"abc\"" + notANumber},
      {1, "1e999", 9, "Can't write cell 1,1: \"1e999\" is too large for a number"},
      {1, "12", 9, "Can't write cell 1,1: style 9 is not defined"},
      {1, "1234567890123456789012345678901234567890x", 0,
       "Can't write cell 1,1: \"1234567890123456789012345678901234567890...\"" + notANumber},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number(c.row, 1, c.value, c.style), "-1") << c.line;
    EXPECT_EQ(lastMessage(), c.line);
  }
  clearWorkbook(workbook);
  EXPECT_EQ(number(5, 1, "abc", 9), "0");
  EXPECT_EQ(lastMessage(), "Can't write cell 5,1: no workbook is open");
}

TEST_F(Numbers, ReadGivesTheNumberByTheNumberToTextRule) {
  const struct {
    const char* written;
    const char* read;
  } cases[] = {{"1.5E3", "1500"},
               {"-3.25", "-3.25"},
               {"0.1", "0.1"},
               {"1e20", "1E+20"},
               {"0.00001", "1E-05"},
               {"+42", "42"},
               {"0.3333333333333333", "0.333333333333333"},
               {"100", "100"}};
  for (const auto& c : cases) {
    ASSERT_EQ(number(1, 2, c.written), "1") << c.written;
    EXPECT_EQ(read(1, 2), c.read) << c.written;
    EXPECT_EQ(var("r"), "1");
  }
}

TEST_F(Numbers, TextOverANumberAndANumberOverATextReplaceTheCell) {
  // The empty text too: nothing of the number may remain in an empty cell.
  for (const std::string& t : {std::string(""), std::string("short"), std::string(40, 'x')}) {
    ASSERT_EQ(number(3, 1, "7"), "1");
    ASSERT_EQ(text(3, 1, t), "1");
    EXPECT_FALSE(cell(3, 1).isNumber()) << t;
    EXPECT_EQ(read(3, 1), t);
    ASSERT_EQ(number(3, 1, "8.5"), "1");  // over the text, the long one's block released
    EXPECT_EQ(read(3, 1), "8.5");
    EXPECT_EQ(cell(3, 1).TextLength, 0);
  }
}

TEST_F(Numbers, AResizeKeepsANumberOfTheDefaultStyle) {
  ASSERT_EQ(number(4, 3, "-2"), "1");
  tb_XLS_ReDimRow(workbook, 9, "x");
  tb_XLS_ReDimColumn(workbook, 5, "x");
  EXPECT_EQ(read(4, 3), "-2");
  tb_XLS_ReDimRow(workbook, 3, "x");
  tb_XLS_ReDimRow(workbook, 4, "x");
  EXPECT_EQ(read(4, 3), "");
  EXPECT_FALSE(cell(4, 3).isNumber());
}

TEST_F(Numbers, SaveWritesANumberRecordInTheCellsPlace) {
  loadWorkbook(2, 3);
  text(1, 1, "a");
  number(1, 2, "-1234.5", 1);
  text(1, 3, std::string(30, 'l'));
  number(2, 1, "0.1");
  const Bytes file = saved();
  std::vector<std::pair<uint16_t, Bytes>> cells;
  for (const auto& r : testing::records(file))
    if (r.type == xls::LABEL.type || r.type == xls::NUMBER.type) cells.emplace_back(r.type, r.body);
  ASSERT_EQ(cells.size(), 6u);
  const uint16_t types[] = {xls::LABEL.type,  xls::NUMBER.type, xls::LABEL.type,
                            xls::NUMBER.type, xls::LABEL.type,  xls::LABEL.type};
  for (size_t k = 0; k < 6; ++k) EXPECT_EQ(cells[k].first, types[k]) << k;
  EXPECT_EQ(cells[1].second,
            (Bytes{0, 0, 1, 0, 1, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x93, 0xC0}));
  double x;
  memcpy(&x, cells[3].second.data() + 6, 8);
  EXPECT_TRUE(sameBits(x, 0.1));
}

// The values come back bit for bit, through the open's in-order loop and its general way (a
// long text between, records out of order), and an open over a workbook of numbers that
// reuses its memory leaves no number in a cell the new file has empty.
TEST_F(Numbers, OpenReadsNumbersBackExactlyAndLeavesNoneBehind) {
  const double values[] = {0.1, -0.0, 5e-324, DBL_MAX, -1234.5, 1e300, 3};
  loadWorkbook(3, 4);
  const char* texts[] = {"0.1", "-0", "5e-324", "1.7976931348623157e308", "-1234.5", "1e300", "3"};
  for (int k = 0; k < 7; ++k) ASSERT_EQ(number(1 + k / 4, 1 + k % 4, texts[k], k % 2), "1");
  text(2, 4, std::string(20, 'z'));  // in the way of the in-order loop
  open(saved());
  for (int k = 0; k < 7; ++k) {
    const CellRecord& c = cell(1 + k / 4, 1 + k % 4);
    ASSERT_TRUE(c.isNumber()) << k;
    EXPECT_TRUE(sameBits(c.number(), values[k])) << k;
    EXPECT_EQ(c.StyleIndex, k % 2) << k;
  }
  EXPECT_EQ(read(2, 4), std::string(20, 'z'));

  // The same size, every cell an empty text, once in order and once backwards.
  Workbook empty{gridMemory};
  testing::makeWorkbook(empty, 3, 4);
  MemorySink inOrder;
  ASSERT_TRUE(writeWorkbook(empty, pageSetup, inOrder, 0, StoredPictures{}));
  OutBuffer backwards;
  xls::putBof(backwards);
  xls::putDimensions(backwards, 3, 4);
  for (const auto* flag : {&xls::PROTECT, &xls::HCENTER, &xls::VCENTER})
    xls::putFlag(backwards, *flag, 0);
  xls::putFont(backwards, kDefaultFont);
  xls::putFont(backwards, kDefaultFont);
  xls::putXf(backwards, kDefaultXf);
  xls::putXf(backwards, kDefaultXf);
  for (int k = 11; k >= 0; --k)
    if (k == 5)
      xls::putNumber(backwards, 1, 1, 0, 6.25);  // the general way reads numbers too
    else
      xls::putLabel(backwards, static_cast<uint16_t>(k / 4), static_cast<uint16_t>(k % 4), 0, "",
                    0);
  xls::putEof(backwards);
  const Bytes files[] = {inOrder.bytes(),
                         Bytes(backwards.bytes(), backwards.bytes() + backwards.size())};
  for (const Bytes& file : files) {
    open(saved());  // numbers in every other cell first
    open(file);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        if (&file == &files[1] && r == 2 && c == 2) {
          EXPECT_EQ(read(r, c), "6.25");
          continue;
        }
        EXPECT_FALSE(cell(r, c).isNumber()) << r << "," << c;
        EXPECT_EQ(read(r, c), "") << r << "," << c;
      }
  }
}

// A run of numbers of one style, as a file written in order has them: the in-order loop
// compares each with the one before but for its value, which must still come back bit for bit.
TEST_F(Numbers, ARunOfNumbersOfOneStyleKeepsEveryValue) {
  loadWorkbook(2, 16);
  std::vector<double> values;
  for (int c = 1; c <= 16; ++c) {
    char t[32];
    snprintf(t, sizeof t, "%.17g", c % 4 == 0 ? -c * 1e-310 : (c % 3 ? 1.0 / c : c * 1e300));
    ASSERT_EQ(number(1, c, t, 1), "1") << t;
    ASSERT_EQ(number(2, c, t, 1), "1") << t;
    values.push_back(cell(1, c).number());
  }
  for (const char* grid : {"reused", "fresh"}) {
    SCOPED_TRACE(grid);
    const Bytes file = saved();
    if (std::string(grid) == "fresh") tb_XLS_FreeValue(workbook);
    open(file);
    for (int r = 1; r <= 2; ++r)
      for (int c = 1; c <= 16; ++c) {
        ASSERT_TRUE(cell(r, c).isNumber()) << r << "," << c;
        EXPECT_TRUE(sameBits(cell(r, c).number(), values[static_cast<size_t>(c - 1)]))
            << r << "," << c;
        EXPECT_EQ(cell(r, c).StyleIndex, 1) << r << "," << c;
      }
  }
}

// The in-order loop copies a short text's cell whole from the file, past an empty text into
// the bytes after it: whatever they are, the empty cell stays an empty text.
TEST_F(Numbers, EmptyTextBeforeBytesThatLookLikeTheMarkIsNoNumber) {
  Workbook empty{gridMemory};
  testing::makeWorkbook(empty, 2, 2);
  MemorySink sink;
  ASSERT_TRUE(writeWorkbook(empty, pageSetup, sink, 0, StoredPictures{}));
  Bytes file = sink.bytes();
  const Bytes unknown = {CellRecord::kNumberMark, 0x7E, 10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  file.insert(file.end() - 4, unknown.begin(), unknown.end());  // before the EOF
  open(file);
  EXPECT_FALSE(cell(2, 2).isNumber());
  EXPECT_EQ(read(2, 2), "");
}

TEST_F(Numbers, PageShowsTheNumberAtTheRightUnlessItsStyleAligns) {
  vars["DefaultRowHeight"] = "";
  vars["DefaultColWidth"] = "";
  loadWorkbook(4, 1);
  // Left aligned: a number keeps the style's own alignment.
  tb_XLS_SetStyleForCell(workbook, "Arial,10,0,0,0,1,BLACK", "", "0,0,0,0", 2, "s");
  number(1, 1, "1.5E3");
  text(2, 1, "t");  // the same column: a text after a number is not at the right
  number(3, 1, "-0.25", 2);
  text(4, 1, "<&>");
  const std::string page = (std::filesystem::path(::testing::TempDir()) /
                            ("tb_numbers_" + std::to_string(getpid()) + ".html"))
                               .string();
  tb_XLS_SaveToHtml(workbook, pageSetup, page.c_str(), "r");
  ASSERT_EQ(var("r"), "1");
  FILE* f = fopen(page.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string doc;
  for (int ch; (ch = fgetc(f)) != EOF;) doc += static_cast<char>(ch);
  fclose(f);
  std::filesystem::remove(page);
  const std::string size = "WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\">";
  EXPECT_NE(doc.find("<TD ALIGN=\"Right\" " + size + "1500</FONT></TD>\r\n"), std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<TD " + size + "t</FONT></TD>\r\n"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<TD ALIGN=\"left\" " + size + "-0.25</FONT></TD>\r\n"), std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<TD " + size + "&lt;&amp;&gt;</FONT></TD>\r\n"), std::string::npos) << doc;
}

// A new workbook is what the open of a new empty file gives: the same grid, styles, page
// set-up and variables, so the same saved bytes, with no file made.
TEST_F(Numbers, NewWorkbookIsWhatOpeningANewFileGives) {
  const auto setUp = [](PageSetup& p) {
    p = PageSetup{};
    p.PageHHCenter = 1;
    p.PageVVCenter = 2;  // not 1: the file says 0
    p.PageOrientation = 1;
    p.LeftMargin = 0.5;
    p.TopMargin = -1;
  };
  const std::string missing = tempFile(".xls");
  std::filesystem::remove(missing);
  Workbook opened{gridMemory};
  PageSetup openedPage;
  setUp(openedPage);
  vars["DefaultRowHeight"] = "12";
  tb_XLS_OpenFile(opened, openedPage, missing.c_str(), "a", "b", "c", "d", "ret");
  ASSERT_EQ(var("ret"), "1");
  std::filesystem::remove(missing);
  const std::string openedHeight = var("DefaultRowHeight");

  number(1, 1, "5");  // a workbook to drop
  tb_XLS_SetStyleForCell(workbook, "A,10,0,0,0,0,x", "", "0,0,0,0", 2, "s");
  vars["DefaultRowHeight"] = "12";
  vars["DefaultColWidth"] = "20";
  setUp(pageSetup);
  tb_XLS_NewWorkbook(workbook, pageSetup, 2, 2, "ret");
  EXPECT_EQ(var("ret"), "1");
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(var("DefaultRowHeight"), openedHeight);
  EXPECT_EQ(var("DefaultColWidth"), "");
  const auto fields = [](const PageSetup& p) {
    return std::vector<double>{p.LeftMargin,           p.RightMargin,        p.TopMargin,
                               p.BottomMargin,         p.PageHHCenter + 0.0, p.PageVVCenter + 0.0,
                               p.PageOrientation + 0.0};
  };
  EXPECT_EQ(fields(pageSetup), fields(openedPage));
  MemorySink fromOpen;
  ASSERT_TRUE(writeWorkbook(opened, openedPage, fromOpen, 0, StoredPictures{}));
  EXPECT_EQ(saved(), fromOpen.bytes());
}

TEST_F(Numbers, NewWorkbookChecksItsSizeAsTheResizesDo) {
  const struct {
    int rows, columns;
    const char* want;
    int gotRows, gotColumns;
  } cases[] = {{1, 1, "1", 2, 2},   {16384, 256, "1", 16384, 256}, {3, 7, "1", 3, 7},
               {0, 5, "-1", 0, 0},  {16385, 5, "-1", 0, 0},        {5, 257, "-1", 0, 0},
               {5, -1, "-1", 0, 0}, {-1, -1, "-1", 0, 0}};
  for (const auto& c : cases) {
    loadWorkbook(4, 3);
    tb_XLS_NewWorkbook(workbook, pageSetup, c.rows, c.columns, "ret");
    EXPECT_EQ(var("ret"), c.want) << c.rows << " x " << c.columns;
    // A refusal leaves no workbook, as a failed open does.
    EXPECT_EQ(workbook.WorkbookLoaded(), c.gotRows > 0);
    EXPECT_EQ(workbook.RowCount(), c.gotRows);
    EXPECT_EQ(workbook.ColumnCount(), c.gotColumns);
    EXPECT_EQ(lastMessage().empty(), c.gotRows > 0) << c.rows << " x " << c.columns;
  }
}

TEST_F(Numbers, LastMessageIsTheLastLineToldAndThenForgotten) {
  const auto last = [&] {
    const char* p[] = {"m"};
    execAction(workbook, pageSetup, 32, const_cast<char**>(p));
    return var("m");
  };
  EXPECT_EQ(last(), "");
  ::testing::internal::CaptureStderr();
  number(1, 1, "12,5");
  number(0, 1, "1");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  const std::string second = "Can't write cell 0,1: outside the sheet of 4 rows and 3 columns";
  EXPECT_EQ(printed, "Can't write cell 1,1: \"12,5\" is not a number such as 12, -3.5 or 1.5E3\n" +
                         second + "\n");
  EXPECT_EQ(last(), second);
  EXPECT_EQ(last(), "");
  number(1, 1, "1");  // a success tells nothing
  EXPECT_EQ(last(), "");
}

}  // namespace
}  // namespace tb
