#include "book/save.h"

#include <cmath>
#include <string>

#include "images/pictures.h"
#include "platform/bytes.h"
#include "platform/save.h"
#include "platform/stream.h"
#include "store/messages.h"
#include "store/text.h"
#include "store/variables.h"
#include "xls/records.h"
#include "xls/writer.h"

namespace tb {

namespace {

// "DefaultRowHeight" in points as the record's twentieths, at most the 65535 the field holds;
// 0 when the text gives no positive finite height and so no record.
uint16_t defaultRowHeight() {
  HostText value("DefaultRowHeight");
  double points = realValue(value.text());
  if (!settleNumber(points, 0, 65535 / 20.0)) return 0;
  double h = std::trunc(points * 20.0);
  return h > 0 ? static_cast<uint16_t>(h) : 0;
}

}  // namespace

bool writeWorkbook(Workbook& wb, const PageSetup& page, Sink& file, int32_t Protect,
                   const StoredPictures& stored) {
  // The workbook keeps the rows and columns added for the file.
  const int32_t rows = sheetCount(wb.RowCount()), columns = sheetCount(wb.ColumnCount());
  if (rows != wb.RowCount() || columns != wb.ColumnCount()) {
    if (!wb.grid.resize(rows, columns, true)) {
      reportNoMemory();
      file.close();
      return false;
    }
  }
  OutBuffer out(file);
  putSheetRecords(out, wb, page, Protect, defaultRowHeight());
  PictureNotes notes;
  WritePictures(out, wb, stored, notes);
  for (const std::string& line : notes) tell(line);
  xls::putEof(out);
  bool ok = out.flush();
  return file.close() && ok;
}

void tb_XLS_SaveFile(Workbook& wb, const PageSetup& page, const char* FileName, int32_t Protect,
                     const char* rReturn) {
  setVariable(rReturn, "");
  if (!wb.WorkbookLoaded()) {
    refuseFile("write", FileName, Fault::NoWorkbook);
    setVariable(rReturn, kNoWorkbook);
    return;
  }
  // A save without a picture of the opened workbook would lose it for good: such a save writes
  // nothing, and reads them all before the file is touched.
  StoredPictures stored;
  const std::string pictures = readStoredPictures(wb, stored);
  if (!pictures.empty()) {
    refuseFile("write", FileName, pictures);
    setVariable(rReturn, kOutOfRange);
    return;
  }
  const Failure failure = platform::saveFile(
      FileName, [&](Sink& file) { return writeWorkbook(wb, page, file, Protect, stored); });
  refuseFile("write", FileName, failure);
  setVariable(rReturn, failure ? kOutOfRange : kDone);
}

}  // namespace tb
