#include "store/cells.h"

#include <cstring>
#include <string>

#include "store/messages.h"
#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"

namespace tb {

namespace {

constexpr int kMaxText = 255;

// Length of value, or kMaxText + 1 for anything longer: a long value is never scanned whole.
int boundedLength(const char* value) {
  return static_cast<int>(strnlen(value, kMaxText + 1));
}

// The checks a write to a cell makes of its place and style, as a result code. Inline: every
// write makes them.
inline int placeCode(const Workbook& wb, int32_t Row, int32_t Column, uint8_t IndexFormat) {
  int code = 1;
  if (!insideGrid(wb, Row, Column)) code = -1;
  if (IndexFormat > wb.styles.XfCount() + 1) code = -1;
  // Style 4 is stored as 5, which must exist.
  if (IndexFormat == 4 && wb.styles.XfCount() + 1 < 5) code = -1;
  if (!wb.WorkbookLoaded()) code = 0;
  return code;
}

// Why a write is refused: no workbook, a cell outside the sheet, then what is wrong with the
// value (`value`, "" when nothing is), then the style.
std::string writeRefusal(const Workbook& wb, int code, int32_t Row, int32_t Column,
                         uint8_t IndexFormat, const std::string& value) {
  if (code == 0) return faultText(Fault::NoWorkbook);
  if (!insideGrid(wb, Row, Column)) return outsideSheet(wb.RowCount(), wb.ColumnCount());
  if (!value.empty()) return value;
  // Built by appending: GCC's -O3 check of overlapping copies misreads the other ways.
  std::string why = "style ";
  why += std::to_string(IndexFormat);
  why += " is not defined";
  return why;
}

// What is wrong with a value that is no number, the value cut after 40 bytes: the line is cut,
// not the check. A value written as a number but past a double's range is told apart, since
// its form is not what the user has to change.
std::string notANumber(const char* value, bool tooLarge) {
  const size_t n = strnlen(value, 41);
  std::string why(1, '"');
  why.append(value, n > 40 ? 40 : n);
  why.append(n > 40 ? "...\"" : "\"");
  why.append(tooLarge ? " is too large for a number"
                      : " is not a number such as 12, -3.5 or 1.5E3");
  return why;
}

// What is wrong with a written value, if anything.
enum class ValueFault : uint8_t { None, TooLong, NotANumber, TooLarge };

// A write's refusal, its line and its result; apart from the writes, whose every call would
// otherwise make room for the texts of a line that it rarely prints.
[[gnu::noinline, gnu::cold]] void refuseWrite(const Workbook& wb, int code, int32_t Row,
                                              int32_t Column, uint8_t IndexFormat, ValueFault fault,
                                              const char* Value, const char* rReturn) {
  std::string value;
  if (fault == ValueFault::TooLong) value = "the text is longer than 255 bytes";
  if (fault == ValueFault::NotANumber || fault == ValueFault::TooLarge)
    value = notANumber(Value, fault == ValueFault::TooLarge);
  refuse("write", cellName(Row, Column), writeRefusal(wb, code, Row, Column, IndexFormat, value));
  setVariable(rReturn, resultText(code));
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
  const CellRecord& cell = wb.grid.at(Row, Column);
  if (cell.isNumber()) {
    setVariable(rValue, plainNumber(cell.number()));
    return;
  }
  // The host takes zero-terminated texts; a cell's bytes are not.
  char text[kMaxText + 1];
  memcpy(text, cell.text(), cell.TextLength);
  text[cell.TextLength] = 0;
  setVariable(rValue, text);
}

void tb_XLS_WriteValue(Workbook& wb, int32_t Row, int32_t Column, const char* Value,
                       uint8_t IndexFormat, const char* rReturn) {
  setVariable(rReturn, "");
  if (!Value) Value = "";
  int length = boundedLength(Value);
  int code = placeCode(wb, Row, Column, IndexFormat);
  if (length > kMaxText && code == 1) code = -1;
  if (code != 1) {
    refuseWrite(wb, code, Row, Column, IndexFormat,
                length > kMaxText ? ValueFault::TooLong : ValueFault::None, Value, rReturn);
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

void tb_XLS_WriteNumber(Workbook& wb, int32_t Row, int32_t Column, const char* Value,
                        uint8_t IndexFormat, const char* rReturn) {
  setVariable(rReturn, "");
  if (!Value) Value = "";
  const StrictNumber number = readStrictNumber(Value);
  int code = placeCode(wb, Row, Column, IndexFormat);
  if (!number.clean && code == 1) code = -1;
  if (code != 1) {
    const ValueFault fault = number.clean      ? ValueFault::None
                             : number.tooLarge ? ValueFault::TooLarge
                                               : ValueFault::NotANumber;
    refuseWrite(wb, code, Row, Column, IndexFormat, fault, Value, rReturn);
    return;
  }
  if (IndexFormat == 4) IndexFormat = 5;
  CellRecord& cell = wb.grid.at(Row, Column);
  wb.grid.setNumber(cell, number.value);
  cell.StyleIndex = IndexFormat;
  setVariable(rReturn, kDone);
}

}  // namespace tb
