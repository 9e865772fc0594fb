// Writing the workbook in memory as a workbook file.
#pragma once
#include <stdint.h>

#include "store/workbook.h"

namespace tb {

class Sink;

void tb_XLS_SaveFile(Workbook& wb, const PageSetup& page, const char* FileName, int32_t Protect,
                     const char* rReturn);
// The file a new workbook starts from: a 2 x 2 grid of empty cells with the page set-up.
void createEmptyWorkbookFile(const PageSetup& page, const char* path);
// Writes the whole workbook to the sink and closes it; false when anything failed.
bool writeWorkbook(Workbook& wb, const PageSetup& page, Sink& file, int32_t Protect);

}  // namespace tb
