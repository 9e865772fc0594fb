// The HTML export: the document's lines, each cell's attributes and tags, and its failures.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "html/html_export.h"
#include "platform/bytes.h"
#include "platform/stream.h"
#include "store/text.h"

namespace tb {
namespace {

// Exports small in-memory workbooks with tb_XLS_SaveToHtml and compares the page on disk with
// literal expected lines. A test sizes the grid with loadWorkbook, fills cells with put, then
// calls exportLines, or firstCell when one cell is enough. The exporter takes its default sizes
// from vars and leaves its outcome there under the name "r": "1" for success, "0" without a
// workbook, empty when writing failed. Since exportLines expects success, the failure tests call
// the exporter directly and check stderr, the folder's contents and the count of released
// variables.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The default records every workbook file holds for styles 0 and 1.
FontRecord defaultFont() {
  return {200, 0, 0x7FFF, 5, "Arial"};
}
// The fifth value is the alignment field and the sixth the background. 0xFFF0 has its low bits
// clear, so it gives no ALIGN attribute, just as 0 does.
XfRecord defaultXf() {
  return {1, 0, 1, 0, 0xFFF0, 0, 0, 0, 0, 0};
}

class Html : public testing::WorkbookTest {
 protected:
  void SetUp() override {
    WorkbookTest::SetUp();
    // Set but empty, as a host holds them before a script assigns them.
    vars["DefaultRowHeight"] = "";
    vars["DefaultColWidth"] = "";
    // The process id and test name keep tests that run at the same time out of each other's
    // folder.
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("tb_html_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run would upset the tests that expect no page or count the
    // folder's entries.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // Only the name is set here. The file must not exist yet, because some tests check that a
    // failed export creates none.
    path_ = (dir_ / "out.html").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Exports, expects success, and returns the document's lines without their CR LF.
  std::vector<std::string> exportLines() {
    tb_XLS_SaveToHtml(workbook, pageSetup, path_.c_str(), "r");
    EXPECT_EQ(vars["r"], "1");
    std::string doc = readFile(path_);
    std::vector<std::string> lines;
    size_t start = 0;
    // Moving start past both bytes of the CR LF means it equals the document's size at the end
    // only if the last line was terminated too. The check after the loop relies on this.
    for (size_t end; (end = doc.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::string line = doc.substr(start, end - start);
      // The search above matches only the pair, so a lone CR or LF would otherwise stay hidden
      // inside a line.
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a bare CR or LF: " << line;
      lines.push_back(line);
    }
    EXPECT_EQ(start, doc.size()) << "the document does not end with CR LF";
    return lines;
  }
  // The line of a cell "x" at (1, 1) in a new style.
  std::string lineInStyle(const FontRecord& font, const XfRecord& xf) {
    put(1, 1, "x", addStyle(font, xf));
    return firstCell();
  }
  // The line of the first cell of a one-row export.
  std::string firstCell() {
    std::vector<std::string> lines = exportLines();
    // Six lines come before the first cell: HTML, HEAD, its end tag, BODY, Table and TR, at
    // indexes 0 to 5. A page that is too short gives an empty string, so the comparison fails
    // instead of reading past the vector.
    return lines.size() > 6 ? lines[6] : "";
  }

  void pageOfManyBlocksKeepsEveryRowInOrder(int rows);

  std::filesystem::path dir_;
  std::string path_;
};

// Cells (1, 2) and (2, 1) are never put, which shows that an empty cell gets the same attributes
// as a filled one and &nbsp; as its text.
TEST_F(Html, WholeDocumentOfATwoByTwoGrid) {
  loadWorkbook(2, 2);
  put(1, 1, "a");
  put(2, 2, "d");
  const std::string cell = "<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\">";
  const std::vector<std::string> want = {
      "<HTML>",
      "<HEAD>",
      "</HEAD>",
      "<BODY>",
      "<Table border cellSpacing=0>",
      "<TR VALIGN=\"bottom\">",
      cell + "a</FONT></TD>",
      cell + "&nbsp;</FONT></TD>",
      "</TR>",
      "<TR VALIGN=\"bottom\">",
      cell + "&nbsp;</FONT></TD>",
      cell + "d</FONT></TD>",
      "</TR>",
      "</Table>",
      "</BODY>",
      "</HTML>",
  };
  EXPECT_EQ(exportLines(), want);
  // Both variables fetched before either is used, and both handed back.
  EXPECT_EQ(fetched, (std::vector<std::string>{"DefaultRowHeight", "DefaultColWidth"}));
  EXPECT_EQ(released, 2);
}

TEST_F(Html, EveryCellOfTheGridHasALine) {
  loadWorkbook(3, 7);
  // Four lines up to BODY, one for the table, nine for each row (TR, seven cells, end of TR) and
  // three closing lines make 35.
  EXPECT_EQ(exportLines().size(), 4u + 1 + 3 * (1 + 7 + 1) + 3);
}

// A page of several blocks is made in parts, on helper threads where there are processors for
// them: every row's line where it belongs, with the cells of each, in numbers, texts, empty
// cells and styles changing from cell to cell, and nothing lost or doubled where a part ends:
// the first parts shorter than the others, on a page small enough for two workers and on one
// large enough for four.
TEST_F(Html, APageOfManyBlocksKeepsEveryRowInOrder) {
  for (const int rows : {700, 2300}) {
    SCOPED_TRACE(rows);
    pageOfManyBlocksKeepsEveryRowInOrder(rows);
  }
}

void Html::pageOfManyBlocksKeepsEveryRowInOrder(int rows) {
  const int columns = 256;
  loadWorkbook(rows, columns);
  FontRecord bold = defaultFont();
  bold.Options = 1;
  const uint8_t styled = addStyle(bold, defaultXf());
  for (int r = 1; r <= rows; ++r) {
    put(r, 1, std::string("R").append(std::to_string(r)));
    for (int c = 2; c <= columns; ++c) {
      CellRecord& cell = workbook.grid.at(r, c);
      if (c % 3 == 0) workbook.grid.setNumber(cell, r + c / 8.0);
      if (c % 3 == 1) put(r, c, std::string(static_cast<size_t>(c % 40), 'a'));
      cell.StyleIndex = (r + c) % 2 ? styled : 0;
    }
  }
  const std::vector<std::string> lines = exportLines();
  ASSERT_EQ(lines.size(), 5u + static_cast<size_t>(rows) * (columns + 2) + 3);
  const std::string plain = "<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\">";
  const std::string number = "<TD ALIGN=\"Right\" WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\">";
  for (int r = 1; r <= rows; ++r) {
    const size_t at = 5 + static_cast<size_t>(r - 1) * (columns + 2);
    ASSERT_EQ(lines[at], "<TR VALIGN=\"bottom\">") << r;
    ASSERT_EQ(lines[at + 1], plain + "R" + std::to_string(r) + "</FONT></TD>") << r;
    for (int c = 2; c <= columns; ++c) {
      const bool bolder = (r + c) % 2 == 1;
      std::string text = "&nbsp;";
      if (c % 3 == 0) text = plainNumber(r + c / 8.0);
      if (c % 3 == 1) text = c % 40 ? std::string(static_cast<size_t>(c % 40), 'a') : "&nbsp;";
      const std::string want = (c % 3 == 0 ? number : plain) + (bolder ? "<B>" : "") + text +
                               (bolder ? "</B>" : "") + "</FONT></TD>";
      ASSERT_EQ(lines[at + static_cast<size_t>(c)], want) << r << "," << c;
    }
    ASSERT_EQ(lines[at + columns + 1], "</TR>") << r;
  }
  EXPECT_EQ(lines.back(), "</HTML>");
}

#ifndef _WIN32
// The processor time of the whole process, its helper threads included, in seconds.
double processorSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// A page written in parts to a reader that lags: the workers waiting for their turn must sleep,
// not watch the count the whole time (they burned about three processors while a slow pipe took
// its bytes). Judged by the processor time against the time it took, not by a time.
TEST_F(Html, WorkersWaitingForASlowWriteSleep) {
  const int rows = 700, columns = 256;
  loadWorkbook(rows, columns);
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c)
      put(r, c, std::string("R").append(std::to_string(r)).append("C").append(std::to_string(c)));
  const std::string fifo = (dir_ / "page.fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  size_t got = 0;
  std::thread reader([&] {
    const int fd = open(fifo.c_str(), O_RDONLY);
    if (fd < 0) return;
    static char buffer[1 << 16];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      got += static_cast<size_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
  });
  const auto start = std::chrono::steady_clock::now();
  const double before = processorSeconds();
  tb_XLS_SaveToHtml(workbook, pageSetup, fifo.c_str(), "r");
  const double used = processorSeconds() - before;
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  reader.join();
  EXPECT_EQ(vars["r"], "1");
  EXPECT_GT(got, size_t{4} << 20) << "too small a page to be written in parts";
  EXPECT_LT(used, 0.5 * took) << used << " s of processor time in " << took << " s";
}
#endif

TEST_F(Html, CentringChangesOnlyTheTableLine) {
  loadWorkbook(2, 2);
  // The flag is set first and cleared second, so the second export also shows that centring does
  // not carry over from the one before.
  for (int flag : {1, 0}) {
    pageSetup.PageHHCenter = flag;
    std::vector<std::string> lines = exportLines();
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[4], flag ? "<Table border cellSpacing=0 Align=\"center\">"
                             : "<Table border cellSpacing=0>");
  }
}

TEST_F(Html, CellLines) {
  loadWorkbook(1, 2);
  put(1, 1, "x");
  EXPECT_EQ(firstCell(), "<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\">x</FONT></TD>");

  // Arial,12,1,0,1,2,red on YELLOW with borders 1,0,0,2, as style 2 holds it.
  FontRecord font{240, 5, 10, 5, "Arial"};
  // Alignment 2 gives Center and background 0xC341 gives #FFFF00. From the font, height 240 gives
  // SIZE=+1, options 5 (1 for bold plus 4 for underline) give B and U, and palette 10 gives
  // #FF0000. The borders leave no trace in the page.
  XfRecord xf{2, 0, 1, 0x78, 2, 0xC341, 0x41, 0, 0, 0x42};
  put(1, 1, "abc", addStyle(font, xf));
  // Entry 0 belongs to column 1. Its width of 10 gives 7.39 x 10 = 73.9, cut to 73.
  workbook.widths[0] = {0, 10};
  EXPECT_EQ(firstCell(),
            "<TD BGCOLOR=#FFFF00 ALIGN=\"Center\" WIDTH=\"73\" HEIGHT=\"16\"><FONT FACE=\"Arial\" "
            "COLOR=#FF0000 SIZE=+1><B><U>abc</U></B></FONT></TD>");

  // A style the table lacks shows in the default look instead of reading past the table.
  put(1, 1, "x", 200);
  // A width of 0 means the column has none of its own, so the default of 79 returns.
  workbook.widths[0] = {0, 0};
  EXPECT_EQ(firstCell(), "<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\">x</FONT></TD>");
}

// Heights are in twentieths of a point, so 200 is 10 points. 199 and 239 pin the edges: below 200
// the size is -1, from 200 to 239 there is no SIZE at all, and 240 starts +1. The extremes 0 and
// 65535 stay within -1 and +6. Each expected string includes the bracket that closes the FONT tag.
TEST_F(Html, FontSizes) {
  const std::pair<uint16_t, const char*> cases[] = {
      {180, " SIZE=-1>"}, {199, " SIZE=-1>"},   {200, ">"},         {210, ">"},
      {220, ">"},         {239, ">"},           {240, " SIZE=+1>"}, {320, " SIZE=+2>"},
      {400, " SIZE=+3>"}, {600, " SIZE=+4>"},   {900, " SIZE=+5>"}, {1140, " SIZE=+6>"},
      {0, " SIZE=-1>"},   {65535, " SIZE=+6>"},
  };
  loadWorkbook(1, 2);
  for (auto [height, size] : cases) {
    FontRecord font = defaultFont();
    font.Height = height;
    // Changing font 0 in place alters the look of a cell put without a style, so no pass has to
    // add one.
    workbook.styles.fonts[0] = font;
    put(1, 1, "x");
    EXPECT_EQ(firstCell(), std::string("<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\"") +
                               size + "x</FONT></TD>")
        << height;
  }
}

struct ColorCase {
  const char* name;
  uint16_t palette, background;
  const char* attribute;  // the COLOR and BGCOLOR value, "" for none
};

// In the named rows the background holds the palette index above its low six bits: 0xC341 shifted
// right by 6 and masked with 0x7F is 13, the index beside it. One expected value therefore serves
// both attributes. Black and unknown indexes expect no attribute.
TEST_F(Html, Colours) {
  const ColorCase cases[] = {
      {"BLACK", 8, 0xC201, ""},
      {"WHITE", 9, 0xC241, "#FFFFFF"},
      {"RED", 10, 0xC281, "#FF0000"},
      {"GREEN", 17, 0xC441, "#008000"},
      {"BLUE", 18, 0xC481, "#000080"},
      {"GREY", 23, 0xC5C1, "#969696"},
      {"GREY50", 22, 0xC581, "#C0C0C0"},
      {"YELLOW", 13, 0xC341, "#FFFF00"},
      {"MAGENTA", 14, 0xC381, "#FF00FF"},
      {"NARROW", 16, 0xC401, "#993300"},
      {"GREENLIGHT", 11, 0xC2C1, "#00FF00"},
      {"BLUELIGHT", 15, 0xC3C1, "#00CCFF"},
      {"no colour", 0x7FFF, 0xCE00, ""},
      {"zero", 0, 0, ""},
      {"no such colour", 12, 0xC001, ""},
  };
  loadWorkbook(1, 2);
  for (const ColorCase& c : cases) {
    std::string line = lineInStyle({200, 0, c.palette, 5, "Arial"},
                                   {1, 0, 1, 0, 0xFFF0, c.background, 0, 0, 0, 0});
    // The space follows BGCOLOR but precedes COLOR, matching their places in the tags, so a
    // missing attribute must leave no stray space.
    std::string bg = *c.attribute ? std::string("BGCOLOR=") + c.attribute + " " : "";
    std::string color = *c.attribute ? std::string(" COLOR=") + c.attribute : "";
    EXPECT_EQ(line, "<TD " + bg + "WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\"" + color +
                        ">x</FONT></TD>")
        << c.name;
  }
}

struct SizeCase {
  const char* rowHeight;
  const char* colWidth;
  uint8_t width;           // the column's own width, 0 for none
  const char* attributes;  // between "<TD " and "<FONT"
};

// Widths are 7.39 times the column width with the fraction dropped: 20 gives 147.8 and so 147, and
// 0.1 gives 0. A negative default omits WIDTH, unless the column has its own width, which wins.
// Heights fit a factor of 1.333: 15 gives 19.995 and so 19. The result for 1e300 is the largest
// float, about 3.4028235E+38, times 1.333. Zero, text that is no number and infinite values act
// like an empty variable.
TEST_F(Html, WidthsAndHeights) {
  const SizeCase cases[] = {
      {"", "", 0, "WIDTH=\"79\" HEIGHT=\"16\">"},
      {"0", "abc", 0, "WIDTH=\"79\" HEIGHT=\"16\">"},
      {"", "", 10, "WIDTH=\"73\" HEIGHT=\"16\">"},
      {"", "", 20, "WIDTH=\"147\" HEIGHT=\"16\">"},
      {"", "", 255, "WIDTH=\"1884\" HEIGHT=\"16\">"},
      {"", "", 100, "WIDTH=\"739\" HEIGHT=\"16\">"},  // 7.39 x 100 rounds up to 739
      {"15", "", 0, "WIDTH=\"79\" HEIGHT=\"19\">"},
      {"", "0.1", 0, "WIDTH=\"0\" HEIGHT=\"16\">"},
      {"", "-5", 0, "HEIGHT=\"16\">"},
      {"", "-5", 10, "WIDTH=\"73\" HEIGHT=\"16\">"},
      {"", "20", 0, "WIDTH=\"147\" HEIGHT=\"16\">"},
      {"-3", "", 0, "WIDTH=\"79\" HEIGHT=\"-3\">"},
      {"1e309", "1e309", 0, "WIDTH=\"79\" HEIGHT=\"16\">"},  // infinite: as if empty
      {"-1e309", "-1e309", 0, "WIDTH=\"79\" HEIGHT=\"16\">"},
      {"1e300", "", 0, "WIDTH=\"79\" HEIGHT=\"4.53596368069159E+38\">"},
  };
  loadWorkbook(1, 2);
  for (const SizeCase& c : cases) {
    vars["DefaultRowHeight"] = c.rowHeight;
    vars["DefaultColWidth"] = c.colWidth;
    // All three inputs are overwritten on every pass, so one workbook serves all cases and nothing
    // carries over from the case before.
    workbook.widths[0] = {0, c.width};
    EXPECT_EQ(firstCell(),
              std::string("<TD ") + c.attributes + "<FONT FACE=\"Arial\">&nbsp;</FONT></TD>")
        << c.rowHeight << " / " << c.colWidth << " / " << int{c.width};
  }
  // The variables are read, not changed.
  EXPECT_EQ(vars["DefaultRowHeight"], "1e300");
}

TEST_F(Html, TextTagsAndAlignment) {
  struct {
    uint16_t options, alignment;
    const char* want;
  } cases[] = {
      {1, 1, "<TD ALIGN=\"left\" WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\"><B>x</B>"},
      {2, 3, "<TD ALIGN=\"Right\" WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\"><I>x</I>"},
      {7, 0, "<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\"><B><I><U>x</U></I></B>"},
      {6, 0x0102,
       "<TD ALIGN=\"Center\" WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\"><I><U>x</U></I>"},
      {8, 4, "<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\">x"},
  };
  loadWorkbook(1, 2);
  for (const auto& c : cases) {
    EXPECT_EQ(
        lineInStyle({200, c.options, 0x7FFF, 5, "Arial"}, {1, 0, 1, 0, c.alignment, 0, 0, 0, 0, 0}),
        std::string(c.want) + "</FONT></TD>")
        << c.options;
  }
}

TEST_F(Html, TextsAndFontNamesAreEscaped) {
  loadWorkbook(1, 3);
  FontRecord font{200, 0, 0x7FFF, 9, "A&\"B<>\"C"};
  put(1, 1, "a<b & \"c\">d", addStyle(font, defaultXf()));
  // Bytes above 0x7F must reach the page unchanged, neither escaped nor converted to another
  // encoding.
  put(1, 2, "caf\xE9 \x80\xFF");
  // The text is 254 bytes long, but escaping turns its last four into 14, so the shown text is 264
  // bytes. This catches output that is limited to the length of the input.
  const std::string longText = std::string(250, 'y') + "<&>!";
  put(1, 3, longText);
  std::vector<std::string> lines = exportLines();
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[6],
            "<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"A&amp;&quot;B&lt;&gt;&quot;C\">"
            "a&lt;b &amp; &quot;c&quot;&gt;d</FONT></TD>");
  EXPECT_EQ(lines[7],
            "<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\">caf\xE9 \x80\xFF</FONT></TD>");
  EXPECT_EQ(lines[8], "<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\">" +
                          std::string(250, 'y') + "&lt;&amp;&gt;!</FONT></TD>");
}

// Bytes 0xA6 and 0xBC are '&' and '<' with the top bit set, so a comparison that drops that bit
// would escape them wrongly. The filler literal is split after \xFF because the 'a' behind it
// would otherwise be read as another hex digit.
TEST_F(Html, EscapingFindsEachCharacterAtEveryPlaceOfShortAndLongTexts) {
  // Neighbours of every kind around the character: control, high and look-alike bytes.
  const std::string fillers =
      "\x01\x7F\x80\xA6\xBC\xFF"
      "a=;?%'";
  const std::pair<char, std::string> entities[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&quot;"}};
  std::vector<std::pair<std::string, std::string>> cases;  // text, what the page shows
  // Every length up to one past a 16-byte chunk, and texts of several chunks, the longest too.
  std::vector<size_t> lengths = {32, 33, 255};
  for (size_t n = 1; n <= 17; ++n) lengths.push_back(n);
  for (size_t n : lengths) {
    for (size_t at = 0; at < n; ++at) {
      for (const auto& [ch, entity] : entities) {
        std::string text, shown;
        for (size_t k = 0; k < n; ++k) {
          // Adding the place and the length rotates the twelve fillers, so the special character
          // meets different neighbours from case to case.
          char filler = fillers[(k + at + n) % fillers.size()];
          text += k == at ? ch : filler;
          shown += k == at ? entity : std::string(1, filler);
        }
        cases.emplace_back(text, shown);
      }
    }
  }
  // Each case gets its own row, so a single export checks them all. The lengths add up to 473
  // places, and four characters at each place make 1892 rows.
  loadWorkbook(static_cast<int>(cases.size()), 2);
  for (size_t k = 0; k < cases.size(); ++k) put(static_cast<int>(k) + 1, 1, cases[k].first);
  // A shorter text over a longer one: what lies behind its end is never shown.
  put(1, 2, "abc<def\"ghij&");
  put(1, 2, "abc");
  std::vector<std::string> lines = exportLines();
  // With two columns a row takes four lines, and eight lines surround the rows. The first cell of
  // row k + 1 is therefore at index 6 + 4 * k, and index 7 is cell (1, 2).
  ASSERT_EQ(lines.size(), 8 + 4 * cases.size());
  const std::string head = "<TD WIDTH=\"79\" HEIGHT=\"16\"><FONT FACE=\"Arial\">";
  for (size_t k = 0; k < cases.size(); ++k)
    ASSERT_EQ(lines[6 + 4 * k], head + cases[k].second + "</FONT></TD>") << "row " << k + 1;
  EXPECT_EQ(lines[7], head + "abc</FONT></TD>");
}

TEST_F(Html, NoWorkbookWritesNothing) {
  // The stale value proves that the exporter overwrites the result, here with "0". A write that
  // fails leaves it empty instead, so callers can tell the two apart.
  vars["r"] = "stale";
  tb_XLS_SaveToHtml(workbook, pageSetup, path_.c_str(), "r");
  EXPECT_EQ(vars["r"], "0");
  EXPECT_FALSE(std::filesystem::exists(path_));
  // The check for a workbook comes before any variable is fetched, so there is nothing to hand
  // back.
  EXPECT_TRUE(fetched.empty());
}

TEST_F(Html, UnwritablePathIsReportedAndLeavesTheResultEmpty) {
  loadWorkbook(2, 2);
  const struct {
    std::string path, reason;
  } cases[] = {{(dir_ / "missing" / "out.html").string(), "the folder does not exist"},
               {"", "no file name"}};
  for (const auto& c : cases) {
    vars["r"] = "stale";
    ::testing::internal::CaptureStderr();
    tb_XLS_SaveToHtml(workbook, pageSetup, c.path.c_str(), "r");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Can't open file " + c.path + ": " + c.reason + "\n");
    EXPECT_EQ(vars["r"], "");
    EXPECT_EQ(released, 2) << "the fetched variables are handed back on failure too";
    // The counter adds up over exports, so it must be cleared for the next case to expect 2 again.
    released = 0;
  }
  // The exporter reports a missing folder and must not create it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// The page is saved as a workbook is: one that fails on the way leaves the page before it as
// it was, or no page where there was none, and nothing beside it.
TEST_F(Html, WriteErrorKeepsThePreviousPage) {
  // An empty cell's line takes 66 bytes with its CR LF, and 39800 of them make 2626800 bytes. That
  // is above the largest fault position below, 2097152, so even the last fault falls inside the
  // page.
  loadWorkbook(200, 200);  // some megabytes, more than one block of output
  for (int r = 1; r <= 200; ++r) put(r, 1, std::string("R").append(std::to_string(r)));
  // The pass without a page has to come first, because the second pass leaves one at the same
  // path.
  for (bool before : {false, true}) {
    // The stream is a temporary that closes at the end of the statement, so its text is on disk
    // before the export starts.
    if (before) std::ofstream(path_, std::ios::binary) << "the previous page";
    for (uint64_t after : {uint64_t{0}, uint64_t{65536}, uint64_t{1} << 21}) {
      testing::BrokenFile broken(path_, after);
      vars["r"] = "stale";
      ::testing::internal::CaptureStderr();
      tb_XLS_SaveToHtml(workbook, pageSetup, path_.c_str(), "r");
      EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                "Can't open file " + path_ + ": the fault of a failing sink\n");
      EXPECT_EQ(vars["r"], "") << after;
      if (before)
        EXPECT_EQ(readFile(path_), "the previous page") << after;
      else
        EXPECT_FALSE(std::filesystem::exists(path_)) << after;
      // Counting the folder's entries also finds a partly written file left under some other name.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                              std::filesystem::directory_iterator()),
                before ? 1 : 0);
    }
  }
}

TEST_F(Html, WriteErrorOnADeviceLeavesTheDevice) {
  // /dev/full accepts being opened but fails each write as if the disk had no space left. Systems
  // without it skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Through a link, so a wrongful removal could only take the link.
  std::filesystem::path link = dir_ / "full";
  std::filesystem::create_symlink("/dev/full", link);
  loadWorkbook(2, 2);
  vars["r"] = "stale";
  ::testing::internal::CaptureStderr();
  tb_XLS_SaveToHtml(workbook, pageSetup, link.string().c_str(), "r");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Can't open file " + link.string() + ": the disk is full\n");
  EXPECT_EQ(vars["r"], "");
  // is_symlink looks at the link itself and not its target, so it shows that the failed export
  // neither removed nor replaced the link.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// The page tells its file how large it is to be before its rows are written, so that the file's
// room is found once, and never more than it takes, since room left over goes back at close:
// rows that grow are told nearly whole, and long rows at both ends of short ones, or a band of
// long rows, are not counted for the rows between.
struct ToldSizes : platform::FileFaults {
  struct Recording final : Sink {
    Recording(std::unique_ptr<Sink> n, ToldSizes& t) : next(std::move(n)), sizes(t) {}
    bool write(const void* data, size_t n) override {
      sizes.written += n;
      return next->write(data, n);
    }
    void expect(uint64_t bytes) override {
      sizes.told = bytes;
      next->expect(bytes);
    }
    bool flush() override { return next->flush(); }
    bool sync() override { return next->sync(); }
    bool close() override { return next->close(); }
    Failure failure() const override { return next->failure(); }
    std::unique_ptr<Sink> next;
    ToldSizes& sizes;
  };
  std::unique_ptr<Sink> sink(std::unique_ptr<Sink> made, const char*) override {
    told = written = 0;
    return std::make_unique<Recording>(std::move(made), *this);
  }
  uint64_t told = 0, written = 0;
};

TEST_F(Html, ThePageTellsItsSizeNoMoreThanItTakes) {
  constexpr int kRows = 1200, kColumns = 256;
  const struct {
    const char* name;
    std::function<std::string(int, int)> text;
    double least;  // of the page's size, told
  } grids[] = {
      {"rows that grow",
       [](int r, int c) { return "R" + std::to_string(r * 10) + "C" + std::to_string(c); }, 0.97},
      {"long at both ends",
       [](int r, int) { return r == 1 || r == kRows ? std::string(200, 'e') : ""; }, 0.5},
      {"a band of long rows",
       [](int r, int) { return std::string(r > 460 && r < 520 ? 250 : 1, 'm'); }, 0.5},
  };
  ToldSizes sizes;
  for (const auto& g : grids) {
    SCOPED_TRACE(g.name);
    loadWorkbook(kRows, kColumns);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kColumns; ++c)
        if (const std::string text = g.text(r, c); !text.empty()) put(r, c, text);
    platform::setFileFaults(&sizes);
    const std::vector<std::string> lines = exportLines();
    platform::setFileFaults(nullptr);
    ASSERT_EQ(lines.size(), 5u + size_t{kRows} * (kColumns + 2) + 3);
    ASSERT_GT(sizes.written, 3 * OutBuffer::kBlock);
    EXPECT_LE(sizes.told, sizes.written);
    EXPECT_GE(static_cast<double>(sizes.told), g.least * static_cast<double>(sizes.written));
  }
}

TEST_F(Html, ReplacesAnExistingFileAndChangesNoState) {
  loadWorkbook(2, 2);
  put(1, 1, "a");
  { std::ofstream(path_, std::ios::binary) << std::string(100000, 'z'); }
  std::vector<std::string> lines = exportLines();
  EXPECT_EQ(lines.size(), 16u);
  // The old file is far longer than the new page, and the page contains no 'z'. A single one found
  // here would mean that old bytes survived behind the new end.
  EXPECT_EQ(readFile(path_).find('z'), std::string::npos);
  EXPECT_EQ(workbook.RowCount(), 2);
  // Exporting must leave the cell as it was, with its text still one byte long.
  EXPECT_EQ(workbook.grid.at(1, 1).TextLength, 1);
}

}  // namespace
}  // namespace tb
