// The workbook's own records in the workbook file.
#pragma once
#include <stdint.h>

#include "store/workbook.h"

namespace tb {

class OutBuffer;

// BOF to the last LABEL: the sheet, its page set-up, styles, widths and cells. `Protect` 1
// protects the sheet; `rowHeight` is the default row height in twentieths of a point, 0 for
// none (no record).
void putSheetRecords(OutBuffer& out, const Workbook& wb, const PageSetup& page, int32_t Protect,
                     uint16_t rowHeight);
// The whole file a new workbook starts from, EOF included: a 2 x 2 grid of empty cells with
// the page set-up.
void putEmptyWorkbook(OutBuffer& out, const PageSetup& page);

}  // namespace tb
