#include "store/workbook.h"

#include <string>

#include "store/messages.h"
#include "store/variables.h"

namespace tb {

const char* resultText(int code) {
  return code == 1 ? kDone : code == 0 ? kNoWorkbook : code == -1 ? kOutOfRange : "";
}

void reportNoMemory() noexcept {
  tell("Out of memory");
}

void discardWorkbook(Workbook& wb) {
  for (size_t i = 0; i < 256; ++i) {
    wb.widths[i] = ColWidthEntry{0, 0};
    wb.slots[i].state = Empty;  // path, anchor and temporary files stay
  }
  wb.grid.release();
  std::vector<FontRecord>().swap(wb.styles.fonts);
  std::vector<XfRecord>().swap(wb.styles.formats);
}

void clearWorkbook(Workbook& wb) {
  if (!wb.WorkbookLoaded()) return;
  discardWorkbook(wb);
  setVariable("DefaultColWidth", "");
  setVariable("DefaultRowHeight", "");
}

void tb_XLS_FreeValue(Workbook& wb) {
  clearWorkbook(wb);
}

namespace {
// The two ReDim actions differ only in which dimension they change and its limit.
void redim(Workbook& wb, int32_t count, int limit, bool rows, const char* rReturn) {
  setVariable(rReturn, "");
  int code = 1;
  if (count < 1) code = -1;
  if (count > limit) code = -1;
  if (!wb.WorkbookLoaded()) code = 0;
  if (code != 1) {
    refuse("resize", std::string(rows ? "the rows to " : "the columns to ") + std::to_string(count),
           code ? outsideRange(rows ? "RedimRow" : "RedimColumn", count, 1, limit)
                : faultText(Fault::NoWorkbook));
    setVariable(rReturn, resultText(code));
    return;
  }
  count = sheetCount(count);
  // A grid the memory cannot hold is refused like a count out of range, and nothing changes.
  if (!wb.grid.resize(rows ? count : wb.RowCount(), rows ? wb.ColumnCount() : count, true)) {
    reportNoMemory();
    setVariable(rReturn, kOutOfRange);
    return;
  }
  setVariable(rReturn, kDone);
}
}  // namespace

void tb_XLS_ReDimRow(Workbook& wb, int32_t RedimRow, const char* rReturn) {
  redim(wb, RedimRow, kMaxRows, true, rReturn);
}

void tb_XLS_ReDimColumn(Workbook& wb, int32_t RedimColumn, const char* rReturn) {
  redim(wb, RedimColumn, kMaxColumns, false, rReturn);
}

}  // namespace tb
