/*
 * Sets and reads column widths in the shared workbook, and changes the shared page set-up. The
 * width actions need a loaded workbook and report their outcome in the variable rReturn names. The
 * page actions need no workbook, report nothing and write to pageSetup through setMargin or flag.
 */
#include "xls/layout.h"

#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"

namespace tb {

void tb_XLS_SetColWidth(int32_t Column, int32_t Size, const char* rReturn) {
  // The workbook is checked before the arguments here, unlike most actions.
  if (workbook.WorkbookLoaded == 0) {
    setVariable(rReturn, kNoWorkbook);
    return;
  }
  if (Column < 1 || Column > 256 || Size < 1 || Size > 255) {
    setVariable(rReturn, kOutOfRange);
    return;
  }
  // Callers count columns from 1 and the table from 0, so column 256 is stored as 255, the most
  // its byte holds.
  workbook.widths[Column - 1] =
      ColWidthEntry{static_cast<uint8_t>(Column - 1), static_cast<uint8_t>(Size)};
  setVariable(rReturn, kDone);
}

void tb_XLS_GetColWidth(int32_t Column, const char* rSize, const char* rReturn) {
  // Both results are cleared first, so a refused call leaves rSize empty rather than holding an
  // earlier width.
  setVariable(rReturn, "");
  setVariable(rSize, "");
  if (workbook.WorkbookLoaded == 0) {
    setVariable(rReturn, kNoWorkbook);
    return;
  }
  if (Column < 1 || Column > 256) {
    setVariable(rReturn, kOutOfRange);
    return;
  }
  setVariable(rSize, plainNumber(workbook.widths[Column - 1].width));
  setVariable(rReturn, kDone);
}

namespace {
// A margin can only be raised above 0 by its action; 0 or less leaves it as it is.
void setMargin(double& margin, double inches) {
  if (inches > 0) margin = inches;
}
// Unlike a margin, a flag can be put back to 0, by 0 or a negative value.
int flag(int32_t value) {
  return value > 0 ? 1 : 0;
}
}  // namespace

void tb_XLS_LeftMargin(double LeftMargin) {
  setMargin(pageSetup.LeftMargin, LeftMargin);
}
void tb_XLS_RightMargin(double RightMargin) {
  setMargin(pageSetup.RightMargin, RightMargin);
}
void tb_XLS_TopMargin(double TopMargin) {
  setMargin(pageSetup.TopMargin, TopMargin);
}
void tb_XLS_BottomMargin(double BottomMargin) {
  setMargin(pageSetup.BottomMargin, BottomMargin);
}
void tb_XLS_PageHHCenter(int32_t PageHHCenter) {
  pageSetup.PageHHCenter = flag(PageHHCenter);
}
void tb_XLS_PageVVCenter(int32_t PageVVCenter) {
  pageSetup.PageVVCenter = flag(PageVVCenter);
}
void tb_XLS_PageOrientation(int32_t PageOrientation) {
  pageSetup.PageOrientation = flag(PageOrientation);
}

}  // namespace tb
