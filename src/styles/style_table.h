// Cell styles: the two default entries every workbook carries, the field splitter, and the
// action that defines a user style.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "store/workbook.h"

namespace tb {

// What the two default FONT and XF records of every workbook file hold.
inline constexpr FontRecord kDefaultFont = {200, 0, 0x7FFF, 5, "Arial"};
inline constexpr XfRecord kDefaultXf = {1, 0, 1, 0, 0xFFF0, 0, 0, 0, 0, 0};

// Makes the table hold only styles 0 and 1 with their default values, and no user style, with
// room for every style index so that adding a style never allocates. False, with the table
// unchanged, when there is no memory for that room.
[[nodiscard]] bool resetStyleTable(StyleTable& table);

// The FontIndex a user style's format names. The file format never assigns font index 4, so
// from style 4 on the font of style k is the file's font k + 1; 255 is the most the byte holds.
constexpr uint8_t userFontIndex(int style) {
  return static_cast<uint8_t>(style < 4 ? style : style < 255 ? style + 1 : 255);
}

// Splits text at any of the separator characters. A separator inside double quotes belongs to
// its field, the quotes are dropped, and a separator at the very end adds no empty field.
std::vector<std::string> SplitFields(const char* text, const char* separators);

void tb_XLS_SetStyleForCell(Workbook& wb, const char* FontSpec, const char* CellBGColor,
                            const char* Borders, int32_t IndexFormat, const char* rIndexFormat);

}  // namespace tb
