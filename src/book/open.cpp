#include "book/open.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "images/pictures.h"
#include "platform/bytes.h"
#include "platform/memory.h"
#include "platform/save.h"
#include "platform/stream.h"
#include "store/messages.h"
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
  bool noMemory = false;  // for the grid, which the reader does not allocate
  // What the open refused in records the reader took: why the file stops making sense there.
  std::string refused;
};

// A BOF this plug-in does not write, in the words of the open's message.
std::string bofSays(uint16_t version, uint16_t contents) {
  char text[80];
  snprintf(text, sizeof text, "its first record is a BOF of version 0x%04X, contents 0x%04X",
           static_cast<unsigned>(version), static_cast<unsigned>(contents));
  return text;
}

// The records from BOF to the last LABEL, in the one order the writer gives them. False for a
// record of another type where one is needed, a file that ends early, or contents that would
// not fit the store's tables.
bool readRecords(Workbook& wb, RecordReader& r, SheetSettings& s) {
  Bof bof{};
  if (!r.next(BOF, bof)) return false;
  if (bof.version != 0 || bof.contentType != 0x0010) {
    s.refused = bofSays(bof.version, bof.contentType);
    return false;
  }

  Dimensions d{};
  if (!r.next(DIMENSIONS, d)) return false;
  if (d.rows > kMaxRows || d.columns > kMaxColumns) {
    s.refused = "its sheet is larger than 16384 rows by 256 columns";
    return false;
  }
  // Every cell takes at least one 12-byte LABEL: a grid the rest of the file cannot fill is
  // refused before it is allocated.
  const uint64_t cells = uint64_t{d.rows} * d.columns;
  if (cells * (kHeaderSize + kLabelHead) > r.left()) {
    s.refused = "the file ends before the " + std::to_string(cells) + " cells its sheet holds";
    return false;
  }
  if (!wb.grid.resizeForFilling(d.rows, d.columns)) {
    s.noMemory = true;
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
  if (wb.styles.FontCount() != wb.styles.XfCount()) {
    s.refused = "its fonts and formats are not as many";
    return false;
  }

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

// A record's name, or its number when the table has no row for it.
std::string recordName(uint16_t type) {
  if (const RecordInfo* info = recordInfo(type)) return info->name;
  char text[16];
  snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(type));
  return text;
}

// What the first bytes of a file another program wrote say it is.
std::string firstRecordSays(const RecordHeader& h, const uint8_t* body, size_t bodyBytes) {
  char text[96];
  if (h.type == 0xCFD0 && h.length == 0xE011)
    return "a compound document, as other spreadsheet programs write";
  if ((h.type == 0x0809 || h.type == 0x0409 || h.type == 0x0209) && bodyBytes >= 4) {
    return bofSays(u16At(body), u16At(body + 2));
  }
  snprintf(text, sizeof text, "its first record is %s, %u bytes long", recordName(h.type).c_str(),
           static_cast<unsigned>(h.length));
  return text;
}

// Why the records of a file were refused, from where the reader stopped: a file that does not
// even begin as this plug-in's is another program's; one that does is damaged at a record.
Failure refusedRecords(const RecordReader& r, const InStream& in, const std::string& refused) {
  const uint64_t at = r.recordAt();
  const RecordHeader& h = r.recordHeader();
  if (!refused.empty() && r.status() == ReadStatus::Ok) {
    if (at == 0) return Failure(Fault::NotWorkbook, refused);
    return Failure(Fault::Damaged, "the " + recordName(h.type) + " record at offset " +
                                       std::to_string(at) + ": " + refused);
  }
  if (at == 0) {
    if (r.status() == ReadStatus::End) return Failure(Fault::NotWorkbook, "the file is empty");
    if (r.status() == ReadStatus::Cut)
      return Failure(Fault::NotWorkbook, "the file is shorter than a record");
    // A refused first record is left unread, so its body is still in the stream's buffer.
    const bool unread = in.position() == 0 && in.buffered() >= kHeaderSize;
    const size_t body = unread ? std::min<size_t>(in.buffered() - kHeaderSize, h.length) : 0;
    return Failure(Fault::NotWorkbook,
                   firstRecordSays(h, unread ? in.window() + kHeaderSize : nullptr, body));
  }
  std::string where;
  const std::string offset = std::to_string(at);
  switch (r.status()) {
    case ReadStatus::End:
      where = "it ends at offset " + offset + ", before the records a workbook needs";
      break;
    case ReadStatus::Cut:
      where = "the record at offset " + offset + " is cut short";
      break;
    case ReadStatus::WrongType:
      where =
          "a " + recordName(h.type) + " record at offset " + offset + " where it does not belong";
      break;
    case ReadStatus::BadLength:
      where = "the " + recordName(h.type) + " record at offset " + offset + " is " +
              std::to_string(h.length) + " bytes long";
      break;
    default:
      where = "the " + recordName(h.type) + " record at offset " + offset +
              " does not fit the workbook";
      break;
  }
  return Failure(Fault::Damaged, where);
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
Failure createEmptyWorkbookFile(const PageSetup& page, const char* path) {
  return platform::saveFile(path, [&](Sink& file) {
    OutBuffer out(file);
    putEmptyWorkbook(out, page);
    return out.flush();
  });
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
  // The cells of a large file are read by position (RecordReader::readCells): the stream's
  // helper would read ahead for nothing.
  if (in.threadsPay() && file.readsAt()) in.holdReadAhead();
  std::optional<platform::FreshPagesBeside> freshPages;
  if (in.threadsPay()) freshPages.emplace();
  // The size bounds what the grid can need; where the system cannot tell, no bound is assumed
  // and the reads alone decide.
  RecordReader reader(in, file.size());
  SheetSettings settings;
  if (!readRecords(wb, reader, settings)) {
    if (settings.noMemory || reader.status() == ReadStatus::NoMemory)
      reportNoMemory();
    else
      refuseFile("open", name, refusedRecords(reader, in, settings.refused));
    discardWorkbook(wb);
    setVariable(rReturn, kOutOfRange);
    return;
  }
  if (freshPages) freshPages->letGo();
  // A file with no picture blocks, the common case, costs no room for one.
  const PicturesRead pictures = reader.nextIs(OBJ) ? ReadPictures(reader, wb) : PicturesRead();
  if (!pictures.failure.empty()) {
    // A workbook whose pictures are gone would lose them at its next save.
    refuseFile("open", name, pictures.failure);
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
  GridMemoryReuse reuse(wb.grid);
  const bool room = startOpen(wb, rMaxRow, rMaxColumn, rMaxFormat, rReturn);
  if (!*FileName) {
    refuseFile("open", FileName, Fault::NoFileName);
    setVariable(rReturn, kOutOfRange);
    return;
  }
  if (!room) {
    answerNoMemory(rReturn);
    return;
  }
  // A link planted for another user is not followed, to read no more than to create.
  std::string target;
  if (Failure link = platform::followScriptPath(FileName, target)) {
    refuseFile("open", FileName, link);
    setVariable(rReturn, kOutOfRange);
    return;
  }
  bool told = false;
  if (opensNewFile(FileName)) {
    const Failure made = createEmptyWorkbookFile(page, target.c_str());
    refuseFile("open", target.c_str(), made);
    told = bool(made);
  }
  // Read and write, as the file is the user's to save back. Only a regular file is a workbook:
  // a FIFO or a device is refused at once rather than waited for.
  std::unique_ptr<Source> file =
      platform::fileSource(target.c_str(), platform::Open::ReadWritable, true);
  // Read before the look below, whose calls would take the system's reason's place.
  const Failure why =
      file ? Failure() : platform::sourceFailure(target.c_str(), platform::Open::ReadWritable);
  // Looked for while the file is held: a save writing it in place has finished by then, and
  // none can start before the read is done.
  const std::string kept = platform::unfinishedSave(target);
  if (!kept.empty())
    tell(std::string("Can't trust file ") + FileName +
         ": a save of it did not finish; the new file is " + kept);
  if (!file) {
    if (!told) refuseFile("open", FileName, why);
    setVariable(rReturn, kOutOfRange);
    return;
  }
  loadWorkbook(wb, page, *file, FileName, rMaxRow, rMaxColumn, rMaxFormat, rMaxImage, rReturn);
}

void tb_XLS_NewWorkbook(Workbook& wb, PageSetup& page, int32_t Rows, int32_t Columns,
                        const char* rReturn) {
  clearWorkbook(wb);
  setVariable(rReturn, "");
  if (Rows < 1 || Rows > kMaxRows || Columns < 1 || Columns > kMaxColumns) {
    std::string why;
    if (Rows < 1 || Rows > kMaxRows) why = outsideRange("Rows", Rows, 1, kMaxRows);
    if (Columns < 1 || Columns > kMaxColumns) {
      if (!why.empty()) why += "; ";
      why += outsideRange("Columns", Columns, 1, kMaxColumns);
    }
    refuse("start", "a new workbook", why);
    setVariable(rReturn, kOutOfRange);
    return;
  }
  // As the ReDim actions make them, and as a save would write them.
  if (!makeEmptyStore(wb) || !wb.grid.resize(sheetCount(Rows), sheetCount(Columns), false)) {
    discardWorkbook(wb);
    answerNoMemory(rReturn);
    return;
  }
  // The page set-up as the new empty file carries it and the open takes it back: centring
  // and margins as set, portrait, no default row height.
  page.PageHHCenter = page.PageHHCenter == 1 ? 1 : 0;
  page.PageVVCenter = page.PageVVCenter == 1 ? 1 : 0;
  page.PageOrientation = 0;
  for (double* inches : {&page.LeftMargin, &page.RightMargin, &page.TopMargin, &page.BottomMargin})
    if (!(*inches > 0)) *inches = 0;
  setVariable("DefaultRowHeight", plainNumber(0));
  setVariable(rReturn, kDone);
}

void openWorkbookFrom(Workbook& wb, PageSetup& page, Source& file, const char* rMaxRow,
                      const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                      const char* rReturn) {
  GridMemoryReuse reuse(wb.grid);
  if (!startOpen(wb, rMaxRow, rMaxColumn, rMaxFormat, rReturn)) {
    answerNoMemory(rReturn);
    return;
  }
  loadWorkbook(wb, page, file, "(bytes in memory)", rMaxRow, rMaxColumn, rMaxFormat, rMaxImage,
               rReturn);
}

}  // namespace tb
