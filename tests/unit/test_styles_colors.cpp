// The colour names: each name's palette index and background word, and the reverse lookups.
#include <gtest/gtest.h>

#include "styles/colors.h"

namespace tb {
namespace {

// Checks the colour table from both sides: a name must give its palette index and background word,
// and either number must lead back to the same name. Inputs that match no row are tested apart,
// since names then give fixed "no colour" values while the reverse lookups give null.
struct ColorCase {
  const char* name;
  uint16_t palette;
  uint16_t background;
};

// Written out as numbers rather than derived, so a slip in the derivation shows.
const ColorCase kColors[] = {
    {"BLACK", 8, 0xC201},   {"WHITE", 9, 0xC241},       {"RED", 10, 0xC281},
    {"GREEN", 17, 0xC441},  {"BLUE", 18, 0xC481},       {"GREY", 23, 0xC5C1},
    {"GREY50", 22, 0xC581}, {"YELLOW", 13, 0xC341},     {"MAGENTA", 14, 0xC381},
    {"NARROW", 16, 0xC401}, {"GREENLIGHT", 11, 0xC2C1}, {"BLUELIGHT", 15, 0xC3C1},
};

// The background word is 0xC001 plus 64 times the palette index: RED is 0xC001 + 640 = 0xC281. The
// reverse lookups rely on no two rows sharing a number.
TEST(ColorNames, EveryNameGivesItsPaletteIndexAndBackgroundWordBothWays) {
  for (const ColorCase& c : kColors) {
    EXPECT_EQ(FontColorFromName(c.name), c.palette) << c.name;
    EXPECT_EQ(BackColorFromName(c.name), c.background) << c.name;
    const ColorName* byPalette = colorByPalette(c.palette);
    const ColorName* byBackground = colorByBackground(c.background);
    ASSERT_NE(byPalette, nullptr) << c.name;
    ASSERT_NE(byBackground, nullptr) << c.name;
    EXPECT_STREQ(byPalette->name, c.name);
    EXPECT_STREQ(byBackground->name, c.name);
  }
}

TEST(ColorNames, MatchWhateverTheCaseButNotWithBlanks) {
  EXPECT_EQ(FontColorFromName("bluelight"), 15);
  EXPECT_EQ(BackColorFromName("BlueLight"), 0xC3C1);
  EXPECT_EQ(FontColorFromName("red"), 10);
  for (const char* other : {"", " RED", "RED ", "GRAY", "REDX", "x"}) {
    EXPECT_EQ(FontColorFromName(other), kNoFontColor) << '"' << other << '"';
    EXPECT_EQ(BackColorFromName(other), kNoBackground) << '"' << other << '"';
  }
  // Style entries store these two values, so changing either would change the bytes of a style
  // without colours.
  EXPECT_EQ(kNoFontColor, 0x7FFF);
  EXPECT_EQ(kNoBackground, 0xCE00);
}

// Palette values 12 and 19 are gaps between rows. The background lookup must compare the whole
// word: 0xC200, 0xC202 and 0x0201 each differ from BLACK's 0xC201 in only a few bits.
TEST(ColorNames, ValuesNoNameHasFindNoRow) {
  for (uint16_t v : std::initializer_list<uint16_t>{0, 7, 12, 19, 24, 0x7FFF})
    EXPECT_EQ(colorByPalette(v), nullptr) << v;
  for (uint16_t v : std::initializer_list<uint16_t>{0, 0xCE00, 0xC200, 0xC202, 0x0201})
    EXPECT_EQ(colorByBackground(v), nullptr) << v;
}

}  // namespace
}  // namespace tb
