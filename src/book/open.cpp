#include "book/open.h"

#include <cstdio>
#include <memory>
#include <string>

#include "images/pictures.h"
#include "platform/bytes.h"
#include "platform/save.h"
#include "platform/stream.h"
#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "styles/style_table.h"
#include "xls/record_reader.h"
#include "xls/records.h"
#include "xls/writer.h"

namespace tb {

using namespace xls;

namespace {

// Most user styles a file can carry: style indices end at 255.
constexpr int kMaxUserStyles = 254;

// No workbook, and the two default styles for the file to add to; false when there is no
// memory for the style table.
bool makeEmptyStore(Workbook& wb) {
  discardWorkbook(wb);
  return resetStyleTable(wb.styles);
}

// The two default entries of a style table (fonts or formats), then the user entries that
// follow, up to the most a file can carry.
template <typename Entry>
bool readStyleEntries(RecordReader& r, const Record<Entry>& type, std::vector<Entry>& table) {
  for (size_t k = 0; k < 2; ++k)
    if (!r.next(type, table[k])) return false;
  while (r.nextIs(type)) {
    Entry entry{};
    if (table.size() - 2 == kMaxUserStyles || !r.next(type, entry)) return false;
    table.push_back(entry);
  }
  return true;
}

// What the file carries outside the store's tables, taken over only when the file is good.
struct SheetSettings {
  PageSetup page;
  int rowHeightPoints = 0;
};

// The records from BOF to the last LABEL, in the one order the writer gives them. False for a
// record of another type where one is needed, a file that ends early, or contents that would
// not fit the store's tables.
bool readRecords(Workbook& wb, RecordReader& r, SheetSettings& s) {
  Bof bof{};
  if (!r.next(BOF, bof) || bof.version != 0 || bof.contentType != 0x0010) return false;

  Dimensions d{};
  if (!r.next(DIMENSIONS, d)) return false;
  if (d.rows > kMaxRows || d.columns > kMaxColumns) return false;
  // Every cell takes at least one 12-byte LABEL: a grid the rest of the file cannot fill is
  // refused before it is allocated.
  const uint64_t cells = uint64_t{d.rows} * d.columns;
  if (cells * (kHeaderSize + kLabelHead) > r.left()) return false;
  if (!wb.grid.resizeForFilling(d.rows, d.columns)) {
    reportNoMemory();
    return false;
  }

  uint16_t flag = 0;
  if (!r.next(PROTECT, flag)) return false;  // an argument of each save, not kept
  if (!r.next(HCENTER, flag)) return false;
  s.page.PageHHCenter = flag & 0xFF;
  if (!r.next(VCENTER, flag)) return false;
  s.page.PageVVCenter = flag & 0xFF;

  s.page.PageOrientation = 0;
  if (r.nextIs(PLS)) {
    Pls pls{};
    if (!r.next(PLS, pls)) return false;
    s.page.PageOrientation = 1;  // the record's presence is what marks landscape
  }
  const struct {
    const Record<double>& type;
    double* inches;
  } margins[] = {{LEFTMARGIN, &s.page.LeftMargin},
                 {RIGHTMARGIN, &s.page.RightMargin},
                 {TOPMARGIN, &s.page.TopMargin},
                 {BOTTOMMARGIN, &s.page.BottomMargin}};
  for (const auto& m : margins) {
    *m.inches = 0;
    if (r.nextIs(m.type) && !r.next(m.type, *m.inches)) return false;
  }
  if (r.nextIs(DEFAULTROWHEIGHT)) {
    DefaultRowHeight h{};
    if (!r.next(DEFAULTROWHEIGHT, h)) return false;
    s.rowHeightPoints = h.height / 20;
  }

  if (!readStyleEntries(r, FONT, wb.styles.fonts) || !readStyleEntries(r, XF, wb.styles.formats))
    return false;
  // Every style a cell names must have both its font and its format.
  if (wb.styles.FontCount() != wb.styles.XfCount()) return false;

  while (r.nextIs(COLINFO)) {
    ColInfo c{};
    if (!r.next(COLINFO, c)) return false;
    const uint8_t column = static_cast<uint8_t>(c.firstColumn);
    wb.widths[column] = ColWidthEntry{column, static_cast<uint8_t>(c.width >> 8)};
  }

  if (!r.readCells(wb.grid, cells, wb.styles.XfCount() + 1)) return false;
  wb.grid.settle();
  return true;
}

// What every open does first: no workbook, an empty store, empty results. False when there is
// no memory for the store.
bool startOpen(Workbook& wb, const char* rMaxRow, const char* rMaxColumn, const char* rMaxFormat,
               const char* rReturn) {
  clearWorkbook(wb);
  const bool room = makeEmptyStore(wb);
  setVariable(rReturn, "");
  setVariable(rMaxRow, "");
  setVariable(rMaxColumn, "");
  setVariable(rMaxFormat, "");
  return room;
}

// Whether the open starts a new workbook file: only when nothing of that name exists, "*" and
// "?" taken as wildcards, as fileExists takes them. A name that matches another file makes
// none, and the open then fails on the name itself.
bool opensNewFile(const char* FileName) {
  return !fileExists(FileName);
}

// The file a new workbook starts from, saved so that no half-written file is left to open as a
// damaged workbook; without it the open says -1.
void createEmptyWorkbookFile(const PageSetup& page, const char* path) {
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

void answerNoMemory(const char* rReturn) {
  reportNoMemory();
  setVariable(rReturn, kOutOfRange);
}

// `name` is the file's, for the message when its pictures cannot be kept.
void loadWorkbook(Workbook& wb, PageSetup& page, Source& file, const char* name,
                  const char* rMaxRow, const char* rMaxColumn, const char* rMaxFormat,
                  const char* rMaxImage, const char* rReturn) {
  InStream in(file);
  // The size bounds what the grid can need; where the system cannot tell, no bound is assumed
  // and the reads alone decide.
  RecordReader reader(in, file.size());
  SheetSettings settings;
  if (!readRecords(wb, reader, settings)) {
    if (reader.status() == ReadStatus::NoMemory) reportNoMemory();
    discardWorkbook(wb);
    setVariable(rReturn, kOutOfRange);
    return;
  }
  const PicturesRead pictures = ReadPictures(reader, wb);
  if (!pictures.failure.empty()) {
    // A workbook whose pictures are gone would lose them at its next save.
    fprintf(stderr, "Can't open file %s: %s\n", name, pictures.failure.c_str());
    discardWorkbook(wb);
    setVariable(rReturn, kOutOfRange);
    return;
  }
  page = settings.page;
  setVariable("DefaultRowHeight", plainNumber(settings.rowHeightPoints));
  setVariable(rMaxRow, plainNumber(wb.RowCount()));
  setVariable(rMaxColumn, plainNumber(wb.ColumnCount()));
  setVariable(rMaxFormat, plainNumber(wb.styles.FontCount()));
  setVariable(rMaxImage, plainNumber(pictures.count));
  setVariable(rReturn, kDone);
}

}  // namespace

void tb_XLS_OpenFile(Workbook& wb, PageSetup& page, const char* FileName, const char* rMaxRow,
                     const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                     const char* rReturn) {
  GridMemoryReuse reuse;
  const bool room = startOpen(wb, rMaxRow, rMaxColumn, rMaxFormat, rReturn);
  if (!*FileName) {
    setVariable(rReturn, kOutOfRange);
    return;
  }
  if (!room) {
    answerNoMemory(rReturn);
    return;
  }
  // A link planted for another user is not followed, to read no more than to create.
  std::string target;
  if (platform::followScriptPath(FileName, target) != platform::Link::Followed) {
    setVariable(rReturn, kOutOfRange);
    return;
  }
  platform::tellUnfinishedSave(FileName, target);
  if (opensNewFile(FileName)) createEmptyWorkbookFile(page, target.c_str());
  // Read and write, as the file is the user's to save back. Only a regular file is a workbook:
  // a FIFO or a device is refused at once rather than waited for.
  std::unique_ptr<Source> file =
      platform::fileSource(target.c_str(), platform::Open::ReadWritable, true);
  if (!file) {
    setVariable(rReturn, kOutOfRange);
    return;
  }
  loadWorkbook(wb, page, *file, FileName, rMaxRow, rMaxColumn, rMaxFormat, rMaxImage, rReturn);
}

void openWorkbookFrom(Workbook& wb, PageSetup& page, Source& file, const char* rMaxRow,
                      const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                      const char* rReturn) {
  GridMemoryReuse reuse;
  if (!startOpen(wb, rMaxRow, rMaxColumn, rMaxFormat, rReturn)) {
    answerNoMemory(rReturn);
    return;
  }
  loadWorkbook(wb, page, file, "(bytes in memory)", rMaxRow, rMaxColumn, rMaxFormat, rMaxImage,
               rReturn);
}

}  // namespace tb
