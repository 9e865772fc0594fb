// Writing the workbook in memory as a workbook file.
#pragma once
#include <stdint.h>

#include "store/workbook.h"

namespace tb {

void tb_XLS_SaveFile(Workbook& wb, const PageSetup& page, const char* FileName, int32_t Protect,
                     const char* rReturn);
// The file a new workbook starts from: a 2 x 2 grid of empty cells with the page set-up.
void createEmptyWorkbookFile(const PageSetup& page, const char* path);

}  // namespace tb
