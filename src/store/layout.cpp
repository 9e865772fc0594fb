/*
 * Checks and stores column widths in the workbook's table, and page settings in a PageSetup. The
 * width actions answer through rReturn: a refusal prints a line, sets a code and returns before
 * the table is touched, so a failed set keeps the old width. The page actions report nothing: a
 * margin that is not positive is ignored, while a flag is overwritten with 0 or 1 on each call.
 */
#include "store/layout.h"

#include <string>

#include "store/messages.h"
#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"

namespace tb {

namespace {
std::string widthOf(int32_t Column) {
  return "the width of column " + std::to_string(Column);
}
}  // namespace

void tb_XLS_SetColWidth(Workbook& wb, int32_t Column, int32_t Size, const char* rReturn) {
  // The workbook is checked before the arguments here, unlike most actions.
  if (!wb.WorkbookLoaded()) {
    refuse("set", widthOf(Column), faultText(Fault::NoWorkbook));
    setVariable(rReturn, kNoWorkbook);
    return;
  }
  if (Column < 1 || Column > 256 || Size < 1 || Size > 255) {
    // Column is named first when both are wrong: Column 300 with Size 0 reports only Column.
    refuse("set", widthOf(Column),
           Column < 1 || Column > 256 ? outsideRange("Column", Column, 1, 256)
                                      : outsideRange("Size", Size, 1, 255));
    setVariable(rReturn, kOutOfRange);
    return;
  }
  // Column counts from 1 and the table from 0, so column 256 goes to entry 255, which also holds
  // 255 as its index. The range check above keeps both casts to uint8_t lossless.
  wb.widths[static_cast<size_t>(Column - 1)] =
      ColWidthEntry{static_cast<uint8_t>(Column - 1), static_cast<uint8_t>(Size)};
  setVariable(rReturn, kDone);
}

void tb_XLS_GetColWidth(Workbook& wb, int32_t Column, const char* rSize, const char* rReturn) {
  // Cleared before the checks, so that a refusal leaves no earlier width in rSize.
  setVariable(rReturn, "");
  setVariable(rSize, "");
  if (!wb.WorkbookLoaded()) {
    refuse("get", widthOf(Column), faultText(Fault::NoWorkbook));
    setVariable(rReturn, kNoWorkbook);
    return;
  }
  if (Column < 1 || Column > 256) {
    refuse("get", widthOf(Column), outsideRange("Column", Column, 1, 256));
    setVariable(rReturn, kOutOfRange);
    return;
  }
  setVariable(rSize, plainNumber(wb.widths[static_cast<size_t>(Column - 1)].width));
  setVariable(rReturn, kDone);
}

namespace {
// A margin can only be raised above 0 by its action; 0 or less leaves it as it is.
void setMargin(double& margin, double inches) {
  // NaN fails this test too and leaves the margin unchanged.
  if (inches > 0) margin = inches;
}
// Negative values count as off: -1 gives 0, 2 gives 1.
int flag(int32_t value) {
  return value > 0 ? 1 : 0;
}
}  // namespace

void tb_XLS_LeftMargin(PageSetup& page, double LeftMargin) {
  setMargin(page.LeftMargin, LeftMargin);
}
void tb_XLS_RightMargin(PageSetup& page, double RightMargin) {
  setMargin(page.RightMargin, RightMargin);
}
void tb_XLS_TopMargin(PageSetup& page, double TopMargin) {
  setMargin(page.TopMargin, TopMargin);
}
void tb_XLS_BottomMargin(PageSetup& page, double BottomMargin) {
  setMargin(page.BottomMargin, BottomMargin);
}
void tb_XLS_PageHHCenter(PageSetup& page, int32_t PageHHCenter) {
  page.PageHHCenter = flag(PageHHCenter);
}
void tb_XLS_PageVVCenter(PageSetup& page, int32_t PageVVCenter) {
  page.PageVVCenter = flag(PageVVCenter);
}
void tb_XLS_PageOrientation(PageSetup& page, int32_t PageOrientation) {
  page.PageOrientation = flag(PageOrientation);
}

}  // namespace tb
