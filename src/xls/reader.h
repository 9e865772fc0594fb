// Loading a workbook file into memory.
#pragma once

namespace tb {

void tb_XLS_OpenFile(const char* FileName, const char* rMaxRow, const char* rMaxColumn,
                     const char* rMaxFormat, const char* rMaxImage, const char* rReturn);

}  // namespace tb
