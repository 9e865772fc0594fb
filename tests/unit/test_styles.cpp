// Defining styles: the field splitter, the bytes a style is stored as, how indices are handed
// out, how values are corrected and which arguments are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "styles/style_table.h"

namespace tb {
namespace {

using testing::sameBytes;
using Fields = std::vector<std::string>;

// Checks style definition in two stages: the splitter that cuts a specification into fields, then
// the whole action, from its three texts to the stored font and format entries. The splitter is
// called directly with tables of texts. The other tests start from a loaded workbook with two
// default entries, define styles through one helper and compare both the text assigned to the
// result variable and the entries themselves. State builds up within a test, so the index a call
// receives depends on the calls before it.
struct SplitCase {
  const char* text;
  // Each character is a separator of its own: ";," cuts "a;b,c" at both places.
  const char* separators;
  Fields want;
};

TEST(SplitFields, SplitsAtUnquotedSeparatorsAndDropsQuotes) {
  // The splitter must return a field of any length whole; refusing an overlong font name is left
  // to the style action.
  const std::string longField(5000, 'x');  // far over any fixed field slot
  const std::string longText = longField + ",1";
  const SplitCase cases[] = {
      {"", ",", {}},
      {"a", ",", {"a"}},
      {"a,,b", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"a,", ",", {"a"}},  // a separator at the very end adds no field
      {",,", ",", {"", ""}},
      {",", ",", {""}},
      {" a , b ", ",", {" a ", " b "}},  // blanks stay
      {"\"Times, Roman\",2", ",", {"Times, Roman", "2"}},
      {"a\"b,c\"d,e", ",", {"ab,cd", "e"}},  // quotes may open mid-field
      {"a,\"b,c", ",", {"a", "b,c"}},        // an unclosed quote takes the rest
      {"\"\",x", ",", {"", "x"}},
      {"a;b,c", ";,", {"a", "b", "c"}},
      {longText.c_str(), ",", {longField, "1"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitFields(c.text, c.separators), c.want) << c.text;
}

class SetStyle : public testing::WorkbookTest {
 protected:
  // The base set-up runs first, then the workbook is loaded, because without one every define
  // would answer "0".
  void SetUp() override {
    WorkbookTest::SetUp();
    loadWorkbook();
  }
  // Defines a style and returns what rIndexFormat received.
  std::string define(const char* font, const char* back, const char* borders, int index) {
    tb_XLS_SetStyleForCell(workbook, font, back, borders, index, "r");
    return var("r");
  }
  // A valid style with nothing special: "x" is no colour name but fills the seventh font field,
  // which has to be there.
  std::string plain(int index) { return define("Arial,10,0,0,0,0,x", "", "0,0,0,0", index); }
  // Reads through at(), so an index the table lacks throws and fails the test instead of reading
  // past the end.
  const FontRecord& font(int i) { return workbook.styles.fonts.at(static_cast<size_t>(i)); }
  const XfRecord& format(int i) { return workbook.styles.formats.at(static_cast<size_t>(i)); }
};

// Pins the stored layout, low byte first. Height 12 is kept in twentieths, 240 or 0x00F0; options
// 5 are bold 1 plus underline 4; RED is palette index 10. In the format, flags 0x78 are the
// constant 0x08 plus alignment 0x10, borders 0x20 and background 0x40, and YELLOW is the word
// 0xC341.
TEST_F(SetStyle, StoresTheExampleStyleByteForByte) {
  ASSERT_EQ(define("Arial,12,1,0,1,2,red", "YELLOW", "1,0,0,2", 2), " 2");
  std::vector<uint8_t> fontBytes = {0xF0, 0x00, 0x05, 0x00, 0x0A, 0x00,
                                    0x05, 'A',  'r',  'i',  'a',  'l'};
  fontBytes.resize(sizeof(FontRecord), 0);  // the name's zero and the unused rest of the field
  EXPECT_TRUE(sameBytes(font(2), fontBytes));
  EXPECT_TRUE(sameBytes(format(2),
                        {0x02, 0x00, 0x01, 0x78, 0x02, 0x00, 0x41, 0xC3, 0x41, 0x00, 0x00, 0x42}));
  // The counts leave out the two default entries, so the first user style, index 2, makes them 1.
  EXPECT_EQ(workbook.styles.FontCount(), 1);
  EXPECT_EQ(workbook.styles.XfCount(), 1);
}

// Both default entries are alike: height 200 twentieths is 10 points, and 0x7FFF stands for no
// font colour.
TEST_F(SetStyle, DefaultEntriesHoldWhatEveryFileCarries) {
  std::vector<uint8_t> fontBytes = {0xC8, 0x00, 0x00, 0x00, 0xFF, 0x7F,
                                    0x05, 'A',  'r',  'i',  'a',  'l'};
  fontBytes.resize(sizeof(FontRecord), 0);
  const std::vector<uint8_t> xfBytes = {0x01, 0x00, 0x01, 0x00, 0xF0, 0xFF,
                                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  for (int i : {0, 1}) {
    EXPECT_TRUE(sameBytes(font(i), fontBytes)) << i;
    EXPECT_TRUE(sameBytes(format(i), xfBytes)) << i;
  }
}

TEST_F(SetStyle, HandsOutTheNextFreeIndexAndDefinesFiveWithFour) {
  EXPECT_EQ(plain(200), " 2");  // any index above the last asks for a new style
  EXPECT_EQ(plain(3), " 3");
  // Asking for 9 when 2 and 3 exist gives the next free index, 4. Style 4 is always written
  // together with an identical style 5, and the caller is told 5.
  EXPECT_EQ(define("Times,14,1,0,0,0,BLUE", "RED", "1,1,1,1", 9), " 5");
  // The single call for style 4 assigns the result twice, first " 4" and then " 5", so a script
  // sees only the last.
  EXPECT_EQ(assigned("r"), (std::vector<std::string>{" 2", " 3", " 4", " 5"}));
  EXPECT_EQ(workbook.styles.FontCount(), 4);
  EXPECT_EQ(workbook.styles.XfCount(), 4);
  EXPECT_EQ(0, memcmp(&font(4), &font(5), sizeof(FontRecord)));
  EXPECT_STREQ(font(5).FontName, "Times");
  // Font index 4 does not exist in the file, so from style 4 on the font is one further.
  EXPECT_EQ(format(2).FontIndex, 2);
  EXPECT_EQ(format(3).FontIndex, 3);
  EXPECT_EQ(format(4).FontIndex, 5);
  EXPECT_EQ(format(5).FontIndex, 6);
  EXPECT_EQ(format(4).Background, format(5).Background);
}

// Redefining 5 leaves 4 alone, but redefining 4 overwrites 5 as well. Here the Verdana just stored
// in 5 is lost to Tahoma, and the count stays at 5 because both entries already existed.
TEST_F(SetStyle, RedefiningReplacesOnlyItsEntryExceptFourWhichRewritesFive) {
  for (int i = 2; i <= 6; ++i) plain(i);
  ASSERT_EQ(workbook.styles.FontCount(), 5);  // 2, 3, 4, 5, 6
  EXPECT_EQ(define("Courier,12,0,0,0,0,x", "", "0,0,0,0", 3), " 3");
  EXPECT_STREQ(font(3).FontName, "Courier");
  EXPECT_STREQ(font(2).FontName, "Arial");
  EXPECT_STREQ(font(4).FontName, "Arial");
  EXPECT_EQ(define("Verdana,12,0,0,0,0,x", "", "0,0,0,0", 5), " 5");
  EXPECT_STREQ(font(4).FontName, "Arial");
  EXPECT_EQ(define("Tahoma,12,0,0,0,0,x", "", "0,0,0,0", 4), " 5");
  EXPECT_STREQ(font(4).FontName, "Tahoma");
  EXPECT_STREQ(font(5).FontName, "Tahoma");
  EXPECT_STREQ(font(6).FontName, "Arial");
  EXPECT_EQ(workbook.styles.FontCount(), 5);
  EXPECT_EQ(format(5).FontIndex, 6);
}

// With fonts one further from style 4 on, style 254 uses font index 255. Style 255 would need 256
// but stays at 255, so the last two styles share a font index.
TEST_F(SetStyle, TheLastStyleIs255AndKeepsFontIndex255) {
  // Defining 4 already creates 5, so the next round redefines 5 rather than adding it; the answers
  // still run on without a gap.
  for (int i = 2; i <= 255; ++i)
    ASSERT_EQ(plain(i), i == 4 ? " 5" : std::string(" ").append(std::to_string(i)));
  EXPECT_EQ(workbook.styles.FontCount(), 254);
  EXPECT_EQ(format(254).FontIndex, 255);
  EXPECT_EQ(format(255).FontIndex, 255);
  EXPECT_EQ(plain(256), "-1");  // full: the next free index would be 256
  // A full table refuses only new styles; an existing one can still be redefined, and the count
  // does not move.
  EXPECT_EQ(plain(255), " 255");
  EXPECT_EQ(workbook.styles.FontCount(), 254);
  EXPECT_EQ(workbook.styles.fonts.size(), 256u);
}

struct RefusedCase {
  const char* font;
  const char* back;
  const char* borders;
  int index;
};

// The specification needs exactly seven font fields and four borders, a name of at most 31
// characters and an index of 2 or more, as 0 and 1 are the defaults. Some cases ask for index 3,
// which would add a style if accepted, so the counts would show it.
TEST_F(SetStyle, RefusedArgumentsGiveMinusOneAndLeaveTheTableAlone) {
  plain(2);
  const std::string name31(31, 'n'), name32(32, 'n');
  const std::string longName = std::string(3000, 'n') + ",10,0,0,0,0,x";
  const std::string font32 = name32 + ",10,0,0,0,0,x";
  const RefusedCase cases[] = {
      {"Arial,10,0,0,0,0,x", "", "0,0,0,0", 1},
      {"Arial,10,0,0,0,0,x", "", "0,0,0,0", 0},
      {"Arial,10,0,0,0,0,x", "", "0,0,0,0", -7},
      {"Arial,12,1,0,0,2,", "", "0,0,0,0", 2},  // an empty last field is no field
      {"Arial,10,0,0,0,0", "", "0,0,0,0", 2},
      {"Arial,10,0,0,0,0,x,y", "", "0,0,0,0", 2},
      {"", "", "0,0,0,0", 2},
      {"Arial,10,0,0,0,0,x", "", "0,0,0", 2},
      {"Arial,10,0,0,0,0,x", "", "0,0,0,0,0", 2},
      {"Arial,10,0,0,0,0,x", "", "", 3},
      {font32.c_str(), "", "0,0,0,0", 2},
      {longName.c_str(), "", "0,0,0,0", 3},
  };
  // A copy, taken while the table holds entries 0, 1 and 2; the byte comparisons below cover those
  // three.
  const StyleTable before = workbook.styles;
  for (const RefusedCase& c : cases) {
    EXPECT_EQ(define(c.font, c.back, c.borders, c.index), "-1") << c.font << " / " << c.borders;
    EXPECT_EQ(workbook.styles.FontCount(), 1);
    EXPECT_EQ(workbook.styles.XfCount(), 1);
    EXPECT_EQ(0, memcmp(workbook.styles.fonts.data(), before.fonts.data(), 3 * sizeof(FontRecord)));
    EXPECT_EQ(0,
              memcmp(workbook.styles.formats.data(), before.formats.data(), 3 * sizeof(XfRecord)));
  }
  // The longest name that fits. It also shows that the refusals used up no index, since the next
  // free one is still 3.
  EXPECT_EQ(define((name31 + ",10,0,0,0,0,x").c_str(), "", "0,0,0,0", 3), " 3");
  EXPECT_EQ(font(3).NameLength, 31);
  EXPECT_EQ(std::string(font(3).FontName), name31);
}

TEST_F(SetStyle, WithNoWorkbookGivesZeroWhateverTheArguments) {
  clearWorkbook(workbook);
  EXPECT_EQ(plain(2), "0");
  // These arguments would give "-1" with a workbook open; "0" shows that the missing workbook is
  // noticed first.
  EXPECT_EQ(define("bad", "", "", 0), "0");
  EXPECT_TRUE(workbook.styles.fonts.empty());
}

// One font specification and what it should leave in the font and format entries; alignFlag is the
// 0x10 bit alone.
struct FontCase {
  const char* fontSpec;
  uint16_t height;
  uint16_t options;
  uint16_t alignment;
  uint8_t alignFlag;
};

// Options add up bold 1, italic 2 and underline 4, so "-1,5,9e99" gives 0 + 2 + 4 = 6. The
// alignment flag follows the truncated number before its range check: 5 is stored as alignment 0
// with the flag set, while 0.5 truncates to 0 and sets none. Text that is no number counts as 0.
TEST_F(SetStyle, CorrectsFontValuesRatherThanRefusingThem) {
  const FontCase cases[] = {
      {"Arial,12,0,0,0,0,x", 240, 0, 0, 0},
      {"Arial,10.5,0,0,0,0,x", 210, 0, 0, 0},
      {"Arial,11.95,0,0,0,0,x", 239, 0, 0, 0},
      {"Arial,-3,0,0,0,0,x", 0, 0, 0, 0},  // clamped into 0..65535 twentieths
      {"Arial,5000,0,0,0,0,x", 65535, 0, 0, 0},
      {"Arial,1e400,0,0,0,0,x", 65535, 0, 0, 0},
      {"Arial,abc,1,1,1,3,x", 0, 7, 3, 0x10},
      {"Arial,10,2,0,0,0,x", 200, 1, 0, 0},      // bold above 1 is 1
      {"Arial,10,-1,5,9e99,0,x", 200, 6, 0, 0},  // below 0 is 0
      {"Arial,10,0.9,1.9,0,0,x", 200, 2, 0, 0},  // truncated toward zero
      {"Arial,10,0,0,0,5,x", 200, 0, 0, 0x10},   // out of range: 0, but the flag stays
      {"Arial,10,0,0,0,-1,x", 200, 0, 0, 0x10},
      {"Arial,10,0,0,0,0.5,x", 200, 0, 0, 0},
      {"Arial,10,0,0,0,2.7,x", 200, 0, 2, 0x10},
  };
  for (const FontCase& c : cases) {
    ASSERT_EQ(define(c.fontSpec, "", "0,0,0,0", 2), " 2") << c.fontSpec;
    EXPECT_EQ(font(2).Height, c.height) << c.fontSpec;
    EXPECT_EQ(font(2).Options, c.options) << c.fontSpec;
    EXPECT_EQ(format(2).Alignment, c.alignment) << c.fontSpec;
    // Bit 0x08 is set for every style; background and borders are absent here, so only the
    // alignment bit can join it.
    EXPECT_EQ(format(2).UsedFlags, 0x08 | c.alignFlag) << c.fontSpec;
  }
}

// Expected bytes run top, left, bottom, right, the order of the fields in the text.
struct BorderCase {
  const char* borders;
  std::vector<uint8_t> bytes;
  bool flag;
};

// A value above 0 is stored as 64 plus its weight, truncated and held to 6: 9 becomes 64 + 6 = 70,
// and 2.5 becomes 66. Zero, negative or non-numeric fields store 0. Flag 0x20 is set as soon as
// one side is above 0.
TEST_F(SetStyle, BorderWeightsAreClampedToZeroToSix) {
  const BorderCase cases[] = {
      {"0,0,0,0", {0, 0, 0, 0}, false},       {"0,0,0,3", {0, 0, 0, 67}, true},
      {"1,0,0,0", {65, 0, 0, 0}, true},       {"-2,9,0,0", {0, 70, 0, 0}, true},
      {"2.5,0.5,6,x", {66, 64, 70, 0}, true},  // 0.5 draws weight 0 yet counts as a border
      {" 1,\"2\",,0", {65, 66, 0, 0}, true},
  };
  for (const BorderCase& c : cases) {
    ASSERT_EQ(define("Arial,10,0,0,0,0,x", "", c.borders, 2), " 2") << c.borders;
    const XfRecord& x = format(2);
    EXPECT_EQ((std::vector<uint8_t>{x.BorderTop, x.BorderLeft, x.BorderBottom, x.BorderRight}),
              c.bytes)
        << c.borders;
    EXPECT_EQ((x.UsedFlags & 0x20) != 0, c.flag) << c.borders;
  }
}

// Quotes keep the comma inside the name, which makes it 13 characters long. Flags 0x48 are the
// constant 0x08 plus 0x40 for a background.
TEST_F(SetStyle, ColoursAndQuotedNames) {
  ASSERT_EQ(define("\"Arial, Narrow\",11,0,0,0,0,BLUE", "bluelight", "0,0,0,0", 2), " 2");
  EXPECT_STREQ(font(2).FontName, "Arial, Narrow");
  EXPECT_EQ(font(2).NameLength, 13);
  EXPECT_EQ(font(2).ColorIndex, 18);
  EXPECT_EQ(format(2).Background, 0xC3C1);
  EXPECT_EQ(format(2).UsedFlags, 0x48);
  // Redefining with no colours must also take away the earlier ones, including background bit
  // 0x40.
  ASSERT_EQ(define("Arial,10,0,0,0,0,x", "", "0,0,0,0", 2), " 2");
  EXPECT_EQ(font(2).ColorIndex, 0x7FFF);
  EXPECT_EQ(format(2).Background, 0xCE00);
  EXPECT_EQ(format(2).UsedFlags, 0x08);
  // Blanks survive the splitting, so " RED" matches no name and is stored as no colour rather than
  // refused.
  ASSERT_EQ(define("Arial,10,0,0,0,0, RED", " RED", "0,0,0,0", 2), " 2");
  EXPECT_EQ(font(2).ColorIndex, 0x7FFF);
  EXPECT_EQ(format(2).Background, 0xCE00);
}

}  // namespace
}  // namespace tb
