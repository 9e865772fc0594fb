// Exporting the grid as an HTML table.
#pragma once

#include "store/workbook.h"

namespace tb {

void tb_XLS_SaveToHtml(const Workbook& wb, const PageSetup& page, const char* FileName,
                       const char* rReturn);

}  // namespace tb
