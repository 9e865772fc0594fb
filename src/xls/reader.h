// Loading a workbook file into memory.
#pragma once

#include "store/workbook.h"

namespace tb {

void tb_XLS_OpenFile(Workbook& wb, PageSetup& page, const char* FileName, const char* rMaxRow,
                     const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                     const char* rReturn);

}  // namespace tb
