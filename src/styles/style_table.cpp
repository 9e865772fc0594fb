#include "styles/style_table.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "store/messages.h"
#include "store/text.h"
#include "store/variables.h"
#include "styles/colors.h"

namespace tb {

bool resetStyleTable(StyleTable& table) {
  constexpr size_t kStyleIndices = 256;
  try {
    table.fonts.reserve(kStyleIndices);
    table.formats.reserve(kStyleIndices);
  } catch (const std::bad_alloc&) {
    return false;
  }
  table.fonts.assign(2, kDefaultFont);
  table.formats.assign(2, kDefaultXf);
  return true;
}

std::vector<std::string> SplitFields(const char* text, const char* separators) {
  std::vector<std::string> fields;
  if (!text) return fields;
  const char* begin = nullptr;  // start of the open field, if any
  bool quoted = false;
  const char* p = text;
  for (; *p; ++p) {
    if (!quoted && strchr(separators, *p)) {
      fields.emplace_back(begin ? begin : p, p);
      begin = nullptr;
      continue;
    }
    if (*p == '"') quoted = !quoted;
    if (!begin) begin = p;
  }
  if (begin) fields.emplace_back(begin, p);
  for (std::string& f : fields) std::erase(f, '"');
  return fields;
}

namespace {

constexpr int kMaxFontName = 31;

// The dispatcher's real conversion cut toward zero, kept as a double so that huge values
// can still be compared and clamped.
double truncated(const std::string& field) {
  return std::trunc(realValue(field.c_str()));
}

double clamp(double x, double lo, double hi) {
  return x < lo ? lo : x > hi ? hi : x;
}

struct StyleValues {
  FontRecord font;
  XfRecord format;
};

constexpr const char* kAction = "tb_XLS_SetStyleForCell";

// A field read as a number; with `tell`, one that is not a number says what it was read as.
void checkField(bool tell, const char* name, const std::string& field) {
  if (tell) checkNumber(kAction, name, field.c_str(), false, realValue(field.c_str()));
}

// A colour field: one that names no colour says so, unless it is empty (no colour, on purpose).
void checkColor(bool tell, const char* name, const char* field, bool known, const char* taken) {
  if (tell && !known && field && *trimLeading(field))
    warn(kAction, name, field, "is not a colour name", std::string(taken) + " is taken");
}

// Steps up to the last check: everything that can refuse the style, with no table change.
// `why` says what refused it; with `tell`, fields read as something else are warned of.
bool buildStyle(const char* FontSpec, const char* CellBGColor, const char* Borders,
                StyleValues& out, std::string& why, bool tell) {
  std::vector<std::string> font = SplitFields(FontSpec, ",");
  if (font.size() != 7) {
    why = "the font needs 7 fields (name, height, B, I, U, A, colour), not " +
          std::to_string(font.size());
    return false;
  }
  const std::string& name = font[0];
  if (name.size() > kMaxFontName) {
    why = "the font name is longer than 31 bytes";
    return false;
  }
  const char* fieldNames[] = {"FontName", "Height", "B", "I", "U", "A"};
  for (size_t k = 1; k < 6; ++k) checkField(tell, fieldNames[k], font[k]);

  uint8_t used = 0x08;
  double height = clamp(std::trunc(realValue(font[1].c_str()) * 20.0), 0, 65535);
  double bold = truncated(font[2]);
  double italic = truncated(font[3]);
  double underline = truncated(font[4]);
  double align = truncated(font[5]);
  uint16_t color = FontColorFromName(font[6].c_str());
  checkColor(tell, "Color", font[6].c_str(), color != kNoFontColor, "the automatic colour");
  if (align != 0) used |= 0x10;
  bold = clamp(bold, 0, 1);
  italic = clamp(italic, 0, 1);
  underline = clamp(underline, 0, 1);
  if (align < 0 || align > 3) align = 0;
  uint16_t background = BackColorFromName(CellBGColor);
  checkColor(tell, "CellBGColor", CellBGColor, background != kNoBackground, "no background");
  if (background != kNoBackground) used |= 0x40;

  std::vector<std::string> borders = SplitFields(Borders, ",");
  if (borders.size() != 4) {
    why = "the borders need 4 fields (top, left, bottom, right), not " +
          std::to_string(borders.size());
    return false;
  }
  const char* borderNames[] = {"BorderTop", "BorderLeft", "BorderBottom", "BorderRight"};
  uint8_t border[4];
  for (size_t k = 0; k < 4; ++k) {
    checkField(tell, borderNames[k], borders[k]);
    double weight = clamp(realValue(borders[k].c_str()), 0, 6.0);
    border[k] = weight > 0 ? static_cast<uint8_t>(64 + std::trunc(weight)) : 0;
    if (weight > 0) used |= 0x20;
  }

  FontRecord& f = out.font;
  memset(&f, 0, sizeof f);
  f.Height = static_cast<uint16_t>(height);
  f.Options = static_cast<uint16_t>(bold + 2 * italic + 4 * underline);
  f.ColorIndex = color;
  f.NameLength = static_cast<uint8_t>(name.size());
  memcpy(f.FontName, name.data(), name.size());
  out.format = XfRecord{0,          0,         1,         used,      static_cast<uint16_t>(align),
                        background, border[0], border[1], border[2], border[3]};
  return true;
}

// Returns the style index it defined, 0 when it defined none. With `tell`, a refusal and the
// fields read as something else are told (the second definition of style 4 tells nothing).
int32_t defineStyle(Workbook& wb, const char* FontSpec, const char* CellBGColor,
                    const char* Borders, int32_t IndexFormat, const char* rIndexFormat, bool tell) {
  StyleTable& table = wb.styles;
  const std::string what = std::to_string(IndexFormat);
  if (!wb.WorkbookLoaded()) {
    if (tell) refuse("define style", what, faultText(Fault::NoWorkbook));
    setVariable(rIndexFormat, kNoWorkbook);
    return 0;
  }
  if (IndexFormat < 2) {
    if (tell)
      refuse("define style", what, "styles 0 and 1 are the defaults; user styles are 2 to 255");
    setVariable(rIndexFormat, kOutOfRange);
    return 0;
  }
  if (IndexFormat > table.FontCount() + 2) IndexFormat = table.FontCount() + 2;
  StyleValues style;
  std::string why = "every style index up to 255 is in use";
  if (IndexFormat > 255 || !buildStyle(FontSpec, CellBGColor, Borders, style, why, tell)) {
    if (tell) refuse("define style", what, why);
    setVariable(rIndexFormat, kOutOfRange);
    return 0;
  }

  size_t at = static_cast<size_t>(IndexFormat);
  // A new style adds one entry to each table: their sizes are the style counts.
  if (table.fonts.size() <= at) table.fonts.resize(at + 1);
  if (table.formats.size() <= at) table.formats.resize(at + 1);
  style.format.FontIndex = userFontIndex(IndexFormat);
  table.fonts[at] = style.font;
  table.formats[at] = style.format;
  setVariable(rIndexFormat, numberText(IndexFormat));
  return IndexFormat;
}

}  // namespace

void tb_XLS_SetStyleForCell(Workbook& wb, const char* FontSpec, const char* CellBGColor,
                            const char* Borders, int32_t IndexFormat, const char* rIndexFormat) {
  // Cells given style 4 are stored with style 5, so defining 4 defines 5 alike.
  if (defineStyle(wb, FontSpec, CellBGColor, Borders, IndexFormat, rIndexFormat, true) == 4)
    defineStyle(wb, FontSpec, CellBGColor, Borders, 5, rIndexFormat, false);
}

}  // namespace tb
