// The colour names scripts use. One table serves defining styles, querying them and exporting
// them, so a name, its palette index and its background word can never disagree.
#pragma once
#include <stdint.h>

namespace tb {

struct ColorName {
  const char* name;
  uint16_t palette;     // a font's ColorIndex
  uint16_t background;  // an XfRecord's Background
};

// Solid pattern in the named colour over background colour index 24.
constexpr uint16_t backgroundWord(uint16_t palette) {
  return static_cast<uint16_t>(0xC001 + 64 * palette);
}

inline constexpr int kColorNames = 12;
inline constexpr ColorName ColorNameTable[kColorNames] = {
    {"BLACK", 8, backgroundWord(8)},        {"WHITE", 9, backgroundWord(9)},
    {"RED", 10, backgroundWord(10)},        {"GREEN", 17, backgroundWord(17)},
    {"BLUE", 18, backgroundWord(18)},       {"GREY", 23, backgroundWord(23)},
    {"GREY50", 22, backgroundWord(22)},     {"YELLOW", 13, backgroundWord(13)},
    {"MAGENTA", 14, backgroundWord(14)},    {"NARROW", 16, backgroundWord(16)},
    {"GREENLIGHT", 11, backgroundWord(11)}, {"BLUELIGHT", 15, backgroundWord(15)},
};

// What an unknown name gives: automatic text colour; no pattern, colour indices 24 and 25.
inline constexpr uint16_t kNoFontColor = 0x7FFF;
inline constexpr uint16_t kNoBackground = 0xCE00;

// Case-blind; blanks count, so " RED" is no colour name.
uint16_t FontColorFromName(const char* name);
uint16_t BackColorFromName(const char* name);

// The row with that palette index or background word; null when no name has it.
const ColorName* colorByPalette(uint16_t index);
const ColorName* colorByBackground(uint16_t word);

}  // namespace tb
