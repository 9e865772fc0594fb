#include "xls/writer.h"

#include <algorithm>

#include "platform/stream.h"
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
    const Record<double>& type;
    double inches;
  } margins[] = {{LEFTMARGIN, page.LeftMargin},
                 {RIGHTMARGIN, page.RightMargin},
                 {TOPMARGIN, page.TopMargin},
                 {BOTTOMMARGIN, page.BottomMargin}};
  // A margin of zero or less gets no record at all.
  for (const auto& m : margins)
    if (m.inches > 0) putMargin(out, m.type, m.inches);
}

}  // namespace

void putSheetRecords(OutBuffer& out, const Workbook& wb, const PageSetup& page, int32_t Protect,
                     uint16_t rowHeight) {
  putSheetHead(out, page, wb.RowCount(), wb.ColumnCount(), Protect == 1 ? 1 : 0, true);
  if (rowHeight > 0) putDefaultRowHeight(out, rowHeight);
  putFont(out, kDefaultFont);
  putFont(out, kDefaultFont);
  for (int k = 2; k <= wb.styles.FontCount() + 1; ++k)
    putFont(out, wb.styles.fonts[static_cast<size_t>(k)]);
  putXf(out, kDefaultXf);
  putXf(out, kDefaultXf);
  for (int k = 2; k <= wb.styles.XfCount() + 1; ++k) {
    // Also a style read from an older file names the font that belongs to it.
    XfRecord xf = wb.styles.formats[static_cast<size_t>(k)];
    xf.FontIndex = userFontIndex(k);
    putXf(out, xf);
  }
  for (const ColWidthEntry& e : wb.widths)
    if (e.width > 0) putColInfo(out, e.column, e.width);
  const int rows = wb.RowCount(), columns = wb.ColumnCount();
  if (rows == 0 || columns == 0) return;
  // The first row alone, and rows from there to the last measured, to size the parts of the
  // others by, so that each part is written by the worker that made it (OutBuffer::inParts)
  // and fits its block, and to tell the file's size.
  const uint64_t before = out.position();
  putCellRow(out, 0, &wb.grid.at(1, 1), columns);
  const auto firstBytes = static_cast<size_t>(out.position() - before);
  const auto left = static_cast<size_t>(rows - 1);
  // Two workers: a row of records costs little to make beside writing it, and more would
  // only wait their turns at the sink.
  constexpr unsigned kWorkers = 2;
  out.partsAhead(kWorkers, uint64_t{firstBytes} * left);
  const size_t longest = out.expectRows(
      rows, firstBytes, [&](int row) { return cellRowBytes(&wb.grid.at(row, 1), columns); });
  struct Rows {
    const CellGrid& grid;
    OutBuffer::PartRows split;
    static void part(OutBuffer& piece, size_t k, unsigned, void* self) {
      const Rows& r = *static_cast<const Rows*>(self);
      const size_t first = 2 + r.split.before(k);
      const size_t last = std::min(1 + r.split.before(k + 1), static_cast<size_t>(r.grid.rows()));
      for (size_t row = first; row <= last; ++row)
        putCellRow(piece, static_cast<uint16_t>(row - 1), &r.grid.at(static_cast<int>(row), 1),
                   r.grid.columns());
    }
  };
  Rows parts{wb.grid, {OutBuffer::rowsPerPart(longest)}};
  out.inParts(parts.split.partsFor(left), Rows::part, &parts, kWorkers);
}

void putEmptyWorkbook(OutBuffer& out, const PageSetup& page) {
  putSheetHead(out, page, 2, 2, 0, false);
  putFont(out, kDefaultFont);
  putFont(out, kDefaultFont);
  putXf(out, kDefaultXf);
  putXf(out, kDefaultXf);
  // Four empty labels fill the 2 by 2 size given in the head, all with style 0, the first default
  // XF.
  for (uint16_t r = 0; r < 2; ++r)
    for (uint16_t c = 0; c < 2; ++c) putLabel(out, r, c, 0, "", 0);
  putEof(out);
}

}  // namespace tb
