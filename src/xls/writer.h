// Writing the workbook in memory as a workbook file.
#pragma once
#include <stdint.h>

namespace tb {

void tb_XLS_SaveFile(const char* FileName, int32_t Protect, const char* rReturn);
void createEmptyWorkbookFile(const char* path);

}  // namespace tb
