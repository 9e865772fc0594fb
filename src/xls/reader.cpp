#include "xls/reader.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "images/pictures.h"
#include "platform/bytes.h"
#include "platform/stream.h"
#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "styles/style_table.h"
#include "xls/records.h"
#include "xls/writer.h"

namespace tb {

using namespace xls;

namespace {

// Most user styles a file can carry: style indices end at 255.
constexpr int kMaxUserStyles = 254;

bool readAll(InStream& in, void* dst, size_t n) {
  return in.read(dst, n) == n;
}

// Reads n bytes when all of them are there and the first is the low byte of `type`; else
// steps back over whatever it read, so the next record is tried at the same place.
bool peekRecord(InStream& in, uint8_t* dst, size_t n, RecordType type) {
  size_t got = in.read(dst, n);
  if (got == n && dst[0] == static_cast<uint8_t>(type)) return true;
  in.stepBack(got);
  return false;
}

// No workbook, and the two default styles for the file to add to.
void makeEmptyStore(Workbook& wb) {
  discardWorkbook(wb);
  resetStyleTable(wb.styles);
}

// What the file carries outside the store's tables, taken over only when the file is good.
struct SheetSettings {
  PageSetup page;
  int rowHeightPoints = 0;
};

// The common case, in a loop of its own that keeps its state in locals, which the compiler
// would otherwise reload after every copy into a cell: records in file order with short
// texts, as many as the buffer holds whole, at most `left`. Returns how many it took; the
// record it stopped at goes the general way.
uint64_t fillInOrder(InStream& in, CellGrid& grid, const Dimensions& d, int lastStyle,
                     uint64_t left) {
  const uint8_t* start = in.window();
  const uint8_t* p = start;
  const uint8_t* end = start + in.buffered();
  CellRecord* cell = grid.unfilled();
  size_t place = grid.filled();
  const size_t columns = d.columns;
  constexpr size_t kMostBytes = kHeaderSize + kLabelHead + CellRecord::kInline;
  uint64_t taken = 0;
  while (taken < left && static_cast<size_t>(end - p) >= kMostBytes) {
    const uint16_t row = u16At(p + kHeaderSize);
    const uint16_t column = u16At(p + kHeaderSize + 2);
    const uint16_t style = u16At(p + kHeaderSize + 4);
    const uint8_t n = p[kHeaderSize + 6];
    if (n > CellRecord::kInline || style > lastStyle || row >= d.rows || column >= columns ||
        row * columns + column != place)
      break;
    cell->TextLength = 0;
    cell->StyleIndex = static_cast<uint8_t>(style);
    memcpy(cell->resize(n), p + kHeaderSize + kLabelHead, CellRecord::kInline);
    p += kHeaderSize + kLabelHead + n;
    ++cell;
    ++place;
    ++taken;
  }
  in.consume(static_cast<size_t>(p - start));
  grid.fillRun(static_cast<size_t>(taken));
  return taken;
}

// The records after BOF up to the last LABEL, read by their place in the sequence. False for a
// file that ends early or whose contents would not fit the store's tables.
bool readRecords(Workbook& wb, InStream& in, uint64_t fileBytes, SheetSettings& s) {
  uint8_t b[kHeaderSize + 64];

  if (!readAll(in, b, 14)) return false;
  Dimensions d{};
  parseDimensions(b + kHeaderSize, 10, d);
  if (d.rows > kMaxRows || d.columns > kMaxColumns) return false;
  // Every cell takes at least one 12-byte LABEL: a grid the rest of the file cannot fill is
  // refused before it is allocated.
  const uint64_t cells = uint64_t{d.rows} * d.columns;
  if (cells * (kHeaderSize + kLabelHead) > fileBytes - in.position()) return false;
  if (!wb.grid.resizeForFilling(d.rows, d.columns)) return false;

  uint16_t flag = 0;
  if (!readAll(in, b, 6)) return false;  // PROTECT: an argument of each save, not kept
  if (!readAll(in, b, 6)) return false;
  parseFlag(b + kHeaderSize, 2, flag);
  s.page.PageHHCenter = flag & 0xFF;
  if (!readAll(in, b, 6)) return false;
  parseFlag(b + kHeaderSize, 2, flag);
  s.page.PageVVCenter = flag & 0xFF;

  s.page.PageOrientation = peekRecord(in, b, 16, PLS) ? 1 : 0;
  const struct {
    RecordType type;
    double* inches;
  } margins[] = {{LEFTMARGIN, &s.page.LeftMargin},
                 {RIGHTMARGIN, &s.page.RightMargin},
                 {TOPMARGIN, &s.page.TopMargin},
                 {BOTTOMMARGIN, &s.page.BottomMargin}};
  for (const auto& m : margins) {
    *m.inches = 0;
    if (!peekRecord(in, b, kHeaderSize, m.type)) continue;
    if (!readAll(in, b + kHeaderSize, 8)) return false;
    parseMargin(b + kHeaderSize, 8, *m.inches);
  }
  if (peekRecord(in, b, 8, DEFAULTROWHEIGHT)) {
    DefaultRowHeight h{};
    parseDefaultRowHeight(b + kHeaderSize, 4, h);
    s.rowHeightPoints = h.height / 20;
  }

  // The default fonts have a five-letter name and are read by their place.
  for (int k = 0; k < 2; ++k)
    if (!readAll(in, b, 16) || !parseFont(b + kHeaderSize, 12, wb.styles.fonts[k])) return false;
  while (peekRecord(in, b, kHeaderSize, FONT)) {
    RecordHeader h = parseHeader(b);
    FontRecord font{};
    if (wb.styles.FontCount() == kMaxUserStyles || h.length > 7 + 31) return false;
    if (!readAll(in, b + kHeaderSize, h.length) || !parseFont(b + kHeaderSize, h.length, font))
      return false;
    wb.styles.fonts.push_back(font);
  }
  for (int k = 0; k < 2; ++k)
    if (!readAll(in, b, 16) || !parseXf(b + kHeaderSize, 12, wb.styles.formats[k])) return false;
  while (peekRecord(in, b, kHeaderSize, XF)) {
    XfRecord xf{};
    if (wb.styles.XfCount() == kMaxUserStyles) return false;
    if (!readAll(in, b + kHeaderSize, 12) || !parseXf(b + kHeaderSize, 12, xf)) return false;
    wb.styles.formats.push_back(xf);
  }
  // Every style a cell names must have both its font and its format.
  if (wb.styles.FontCount() != wb.styles.XfCount()) return false;

  while (peekRecord(in, b, kHeaderSize, COLINFO)) {
    ColInfo c{};
    if (!readAll(in, b + kHeaderSize, 12)) return false;
    parseColInfo(b + kHeaderSize, 12, c);
    uint8_t column = static_cast<uint8_t>(c.firstColumn);
    wb.widths[column] = ColWidthEntry{column, static_cast<uint8_t>(c.width >> 8)};
  }

  const int lastStyle = wb.styles.XfCount() + 1;
  for (uint64_t i = 0; i < cells; ++i) {
    i += fillInOrder(in, wb.grid, d, lastStyle, cells - i);
    if (i == cells) break;
    // In place from the stream's buffer when it holds the bytes, which it nearly always does.
    const uint8_t* p = in.take(kHeaderSize + kLabelHead);
    if (!p) {
      if (!readAll(in, b, kHeaderSize + kLabelHead)) return false;
      p = b;
    }
    Label label{};
    parseLabel(p + kHeaderSize, kLabelHead, label);
    int row = label.row + 1;
    int column = label.column + 1;
    uint8_t style = static_cast<uint8_t>(label.style);
    if (row > d.rows || column > d.columns || style > lastStyle) return false;
    // The cell the record names, not the one the count points at. A file written in order
    // fills the grid cell after cell; any other order settles it first.
    const size_t place = static_cast<size_t>(row - 1) * d.columns + static_cast<size_t>(column - 1);
    if (place != wb.grid.filled()) wb.grid.settle();
    CellRecord& cell = place == wb.grid.filled() ? wb.grid.fillNext() : wb.grid.at(row, column);
    uint8_t n = static_cast<uint8_t>(label.textLength);
    cell.StyleIndex = style;
    char* text = cell.resize(n);
    if (const uint8_t* t = in.take(n)) {
      memcpy(text, t, n);
    } else if (!readAll(in, text, n)) {
      return false;
    }
  }
  wb.grid.settle();
  return true;
}

}  // namespace

namespace {

// What every open does first: no workbook, an empty store, empty results.
void startOpen(Workbook& wb, const char* rMaxRow, const char* rMaxColumn, const char* rMaxFormat,
               const char* rReturn) {
  clearWorkbook(wb);
  makeEmptyStore(wb);
  setVariable(rReturn, "");
  setVariable(rMaxRow, "");
  setVariable(rMaxColumn, "");
  setVariable(rMaxFormat, "");
}

void loadWorkbook(Workbook& wb, PageSetup& page, Source& file, const char* rMaxRow,
                  const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                  const char* rReturn) {
  // The size bounds what the grid can need; where the system cannot tell, no bound is assumed
  // and the reads alone decide.
  uint64_t fileBytes = file.size();
  InStream in(file);
  uint8_t bof[sizeof kBofRecord];
  SheetSettings settings;
  bool good = readAll(in, bof, sizeof bof) && memcmp(bof, kBofRecord, sizeof bof) == 0;
  if (good) {
    wb.PictureCounter = 0;
    good = readRecords(wb, in, fileBytes, settings);
  }
  if (!good) {
    discardWorkbook(wb);
    setVariable(rReturn, kOutOfRange);
    return;
  }
  page = settings.page;
  setVariable("DefaultRowHeight", plainNumber(settings.rowHeightPoints));
  int32_t pictures = ReadPictures(in, wb);
  setVariable(rMaxRow, plainNumber(wb.RowCount()));
  setVariable(rMaxColumn, plainNumber(wb.ColumnCount()));
  setVariable(rMaxFormat, plainNumber(wb.styles.FontCount()));
  setVariable(rMaxImage, plainNumber(pictures));
  setVariable(rReturn, kDone);
}

}  // namespace

void tb_XLS_OpenFile(Workbook& wb, PageSetup& page, const char* FileName, const char* rMaxRow,
                     const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                     const char* rReturn) {
  GridMemoryReuse reuse;
  startOpen(wb, rMaxRow, rMaxColumn, rMaxFormat, rReturn);
  if (!*FileName) {
    setVariable(rReturn, kOutOfRange);
    return;
  }
  if (!fileExists(FileName)) createEmptyWorkbookFile(page, FileName);
  // Read and write, as the file is the user's to save back. Only a regular file is a workbook:
  // a FIFO or a device is refused at once rather than waited for.
  std::unique_ptr<Source> file = platform::fileSource(FileName, platform::Open::ReadWritable, true);
  if (!file) {
    setVariable(rReturn, kOutOfRange);
    return;
  }
  loadWorkbook(wb, page, *file, rMaxRow, rMaxColumn, rMaxFormat, rMaxImage, rReturn);
}

void openWorkbookFrom(Workbook& wb, PageSetup& page, Source& file, const char* rMaxRow,
                      const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                      const char* rReturn) {
  GridMemoryReuse reuse;
  startOpen(wb, rMaxRow, rMaxColumn, rMaxFormat, rReturn);
  loadWorkbook(wb, page, file, rMaxRow, rMaxColumn, rMaxFormat, rMaxImage, rReturn);
}

}  // namespace tb
