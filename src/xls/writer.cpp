#include "xls/writer.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "platform/bytes.h"
#include "platform/platform.h"
#include "platform/save.h"
#include "platform/stream.h"
#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "styles/style_table.h"
#include "xls/records.h"

namespace tb {

using namespace xls;

namespace {

// BOF to the margins: what the full and the new empty file share.
void putSheetHead(OutBuffer& out, const PageSetup& page, int rows, int columns, uint16_t protect,
                  bool withPls) {
  putBof(out);
  putDimensions(out, static_cast<uint16_t>(rows), static_cast<uint16_t>(columns));
  putFlag(out, PROTECT, protect);
  putFlag(out, HCENTER, page.PageHHCenter == 1 ? 1 : 0);
  putFlag(out, VCENTER, page.PageVVCenter == 1 ? 1 : 0);
  if (withPls && page.PageOrientation == 1) putPls(out);
  const struct {
    RecordType type;
    double inches;
  } margins[] = {{LEFTMARGIN, page.LeftMargin},
                 {RIGHTMARGIN, page.RightMargin},
                 {TOPMARGIN, page.TopMargin},
                 {BOTTOMMARGIN, page.BottomMargin}};
  for (const auto& m : margins)
    if (m.inches > 0) putMargin(out, m.type, m.inches);
}

// "DefaultRowHeight" in points as the record's twentieths, at most the 65535 the field holds;
// false when the text gives no positive finite height and so no record.
bool defaultRowHeight(uint16_t& twentieths) {
  HostText value("DefaultRowHeight");
  double points = realValue(value.text());
  if (!settleNumber(points, 0, 65535 / 20.0)) return false;
  double h = std::trunc(points * 20.0);
  if (!(h > 0)) return false;
  twentieths = static_cast<uint16_t>(h);
  return true;
}

}  // namespace

void putSheetRecords(OutBuffer& out, const Workbook& wb, const PageSetup& page, int32_t Protect) {
  putSheetHead(out, page, wb.RowCount(), wb.ColumnCount(), Protect == 1 ? 1 : 0, true);
  uint16_t height = 0;
  if (defaultRowHeight(height)) putDefaultRowHeight(out, height);
  putFont(out, kDefaultFont);
  putFont(out, kDefaultFont);
  for (int k = 2; k <= wb.styles.FontCount() + 1; ++k) putFont(out, wb.styles.fonts[k]);
  putXf(out, kDefaultXf);
  putXf(out, kDefaultXf);
  for (int k = 2; k <= wb.styles.XfCount() + 1; ++k) {
    // Also a style read from an older file names the font that belongs to it.
    XfRecord xf = wb.styles.formats[k];
    xf.FontIndex = userFontIndex(k);
    putXf(out, xf);
  }
  for (const ColWidthEntry& e : wb.widths)
    if (e.width > 0) putColInfo(out, e.column, e.width);
  for (int r = 1; r <= wb.RowCount() && wb.ColumnCount() > 0; ++r) {
    putLabelRow(out, static_cast<uint16_t>(r - 1), &wb.grid.at(r, 1), wb.ColumnCount());
  }
}

namespace {

void putEmptyWorkbook(OutBuffer& out, const PageSetup& page) {
  putSheetHead(out, page, 2, 2, 0, false);
  putFont(out, kDefaultFont);
  putFont(out, kDefaultFont);
  putXf(out, kDefaultXf);
  putXf(out, kDefaultXf);
  for (uint16_t r = 0; r < 2; ++r)
    for (uint16_t c = 0; c < 2; ++c) putLabel(out, r, c, 0, "", 0);
  putEof(out);
}

}  // namespace

void createEmptyWorkbookFile(const PageSetup& page, const char* path) {
  // Saved, so that no half-written file is left to open as a damaged workbook; without it the
  // open says -1.
  std::string failure;
  bool made = platform::saveFile(
      path,
      [&](Sink& file) {
        OutBuffer out(file);
        putEmptyWorkbook(out, page);
        return out.flush();
      },
      failure);
  if (!made && !failure.empty()) fprintf(stderr, "Can't open file %s\n", path);
}

}  // namespace tb
