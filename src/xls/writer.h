// The workbook's own records in the workbook file.
#pragma once
#include <stdint.h>

#include "store/workbook.h"

namespace tb {

class OutBuffer;

// BOF to the last LABEL: the sheet, its page set-up, styles, widths and cells. `Protect` 1
// protects the sheet.
void putSheetRecords(OutBuffer& out, const Workbook& wb, const PageSetup& page, int32_t Protect);
// The file a new workbook starts from: a 2 x 2 grid of empty cells with the page set-up.
void createEmptyWorkbookFile(const PageSetup& page, const char* path);

}  // namespace tb
