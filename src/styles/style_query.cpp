/*
 * Answers one question about one cell's style. The action checks the address, reads the cell's
 * style index and looks the option up in kKeywords, whose functions turn the font and format
 * entries at that index into text. Answer and result code go back through script variables.
 */
#include "styles/style_query.h"

#include <cstring>

#include "store/messages.h"
#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "styles/colors.h"

namespace tb {

namespace {

// A set border is stored as 64 plus its weight, so 66 answers "2"; without the zero test, no
// border would answer "-64".
const char* borderText(uint8_t border) {
  return plainNumber(border ? border - 64 : 0);
}

// Zero and the automatic colour both answer "0"; index 10 answers "RED", and an index no name has
// answers "-1".
const char* fontColorText(uint16_t index) {
  if (index == 0 || index == kNoFontColor) return "0";
  const ColorName* c = colorByPalette(index);
  return c ? c->name : kOutOfRange;
}

const char* backColorText(uint16_t word) {
  if (word == 0 || word == kNoBackground) return "0";
  const ColorName* c = colorByBackground(word);
  return c ? c->name : kOutOfRange;
}

const char* fontNameText(const FontRecord& f) {
  // The bound keeps a name with no terminating zero from being read past its field.
  size_t n = strnlen(f.FontName, sizeof f.FontName);
  char* out = tempString(static_cast<int>(n));
  memcpy(out, f.FontName, n);
  return out;
}

// The entries a cell's style index selects; its FontIndex is not consulted.
struct CellStyle {
  const FontRecord& f;
  const XfRecord& x;
  int index;
  int options() const { return f.Options & 0xFF; }
};

struct Keyword {
  const char* name;
  const char* (*answer)(const CellStyle& s);
};

// Height is in twentieths and the division drops the rest: 210 answers "10". Options adds bold 1,
// italic 2 and underline 4, so 5 gives underline 5 / 4 = 1, italic 5 % 4 / 2 = 0 and bold 5 % 2 =
// 1.
const Keyword kKeywords[] = {
    {"FONTNAME", [](const CellStyle& s) { return fontNameText(s.f); }},
    {"FONTHEIGHT", [](const CellStyle& s) { return plainNumber(int{s.f.Height / 20}); }},
    {"FONTUNDERLINE", [](const CellStyle& s) { return plainNumber(int{s.options() / 4}); }},
    {"FONTITALIC", [](const CellStyle& s) { return plainNumber(int{s.options() % 4 / 2}); }},
    {"FONTBOLD", [](const CellStyle& s) { return plainNumber(s.options() % 2); }},
    {"FONTALIGN", [](const CellStyle& s) { return plainNumber(s.x.Alignment & 0xFF); }},
    {"FONTCOLOR", [](const CellStyle& s) { return fontColorText(s.f.ColorIndex); }},
    {"CELLBACKCOLOR", [](const CellStyle& s) { return backColorText(s.x.Background); }},
    {"BORDERTOP", [](const CellStyle& s) { return borderText(s.x.BorderTop); }},
    {"BORDERLEFT", [](const CellStyle& s) { return borderText(s.x.BorderLeft); }},
    {"BORDERBOTTOM", [](const CellStyle& s) { return borderText(s.x.BorderBottom); }},
    {"BORDERRIGHT", [](const CellStyle& s) { return borderText(s.x.BorderRight); }},
    {"INDEXFORMAT", [](const CellStyle& s) { return plainNumber(s.index); }},
};

}  // namespace

void tb_XLS_GetStyleForCell(Workbook& wb, int32_t Row, int32_t Column, const char* StyleOption,
                            const char* rStyleOption, const char* rReturn) {
  setVariable(rReturn, "");
  setVariable(rStyleOption, "");
  int code = 1;
  if (!insideGrid(wb, Row, Column)) code = -1;
  // Tested last, so that a missing workbook answers 0 even when the address has already set -1.
  if (!wb.WorkbookLoaded()) code = 0;
  if (code < 1) {
    refuse("get the style of", cellName(Row, Column),
           code ? outsideSheet(wb.RowCount(), wb.ColumnCount()) : faultText(Fault::NoWorkbook));
    setVariable(rReturn, resultText(code));
    return;
  }
  const uint8_t style = wb.grid.at(Row, Column).StyleIndex;
  const char* keyword = upperText(StyleOption);
  const StyleTable& table = wb.styles;
  // Every cell names a defined style; the bound only guards the arrays.
  bool known = false;
  if (static_cast<size_t>(style) < table.fonts.size() &&
      static_cast<size_t>(style) < table.formats.size()) {
    for (const Keyword& k : kKeywords) {
      if (sameText(keyword, k.name)) {
        setVariable(rStyleOption, k.answer({table.fonts[style], table.formats[style], style}));
        known = true;
        break;
      }
    }
  }
  // An unknown option still ends in "1"; rStyleOption keeps the empty text set at the start.
  if (!known)
    warn("tb_XLS_GetStyleForCell", "StyleOption", StyleOption, "is not a style option",
         "the answer is empty");
  setVariable(rReturn, kDone);
}

}  // namespace tb
