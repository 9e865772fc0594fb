#include "store/cells.h"

#include <cstring>
#include <string>

#include "store/messages.h"
#include "store/variables.h"
#include "store/workbook.h"

namespace tb {

namespace {

constexpr int kMaxText = 255;

// Length of value, or kMaxText + 1 for anything longer: a long value is never scanned whole.
int boundedLength(const char* value) {
  return static_cast<int>(strnlen(value, kMaxText + 1));
}

}  // namespace

void tb_XLS_ReadValue(Workbook& wb, int32_t Row, int32_t Column, const char* rValue,
                      const char* rReturn) {
  setVariable(rValue, "");
  int code = insideGrid(wb, Row, Column) ? 1 : -1;
  if (!wb.WorkbookLoaded()) code = 0;
  if (code != 1) {
    refuse("read", cellName(Row, Column),
           code ? outsideSheet(wb.RowCount(), wb.ColumnCount()) : faultText(Fault::NoWorkbook));
    setVariable(rReturn, resultText(code));
    return;
  }
  setVariable(rReturn, kDone);
  // The host takes zero-terminated texts; a cell's bytes are not.
  char text[kMaxText + 1];
  const CellRecord& cell = wb.grid.at(Row, Column);
  memcpy(text, cell.text(), cell.TextLength);
  text[cell.TextLength] = 0;
  setVariable(rValue, text);
}

void tb_XLS_WriteValue(Workbook& wb, int32_t Row, int32_t Column, const char* Value,
                       uint8_t IndexFormat, const char* rReturn) {
  setVariable(rReturn, "");
  if (!Value) Value = "";
  int length = boundedLength(Value);
  int code = 1;
  if (length > kMaxText) code = -1;
  if (!insideGrid(wb, Row, Column)) code = -1;
  if (IndexFormat > wb.styles.XfCount() + 1) code = -1;
  // Style 4 is stored as 5, which must exist.
  if (IndexFormat == 4 && wb.styles.XfCount() + 1 < 5) code = -1;
  if (!wb.WorkbookLoaded()) code = 0;
  if (code != 1) {
    std::string why;
    if (code == 0)
      why = faultText(Fault::NoWorkbook);
    else if (!insideGrid(wb, Row, Column))
      why = outsideSheet(wb.RowCount(), wb.ColumnCount());
    else if (length > kMaxText)
      why = "the text is longer than 255 bytes";
    else
      why = "style " + std::to_string(IndexFormat) + " is not defined";
    refuse("write", cellName(Row, Column), why);
    setVariable(rReturn, resultText(code));
    return;
  }
  if (IndexFormat == 4) IndexFormat = 5;
  CellRecord& cell = wb.grid.at(Row, Column);
  if (!wb.grid.setText(cell, Value, static_cast<uint8_t>(length))) {
    reportNoMemory();
    setVariable(rReturn, kOutOfRange);
    return;
  }
  cell.StyleIndex = IndexFormat;
  setVariable(rReturn, kDone);
}

}  // namespace tb
