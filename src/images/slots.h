// Picture slots: which picture file lies over which block of cells.
#pragma once
#include <stdint.h>

namespace tb {

void tb_XLS_AddImage(const char* ImageFile, int32_t StartRow, int32_t StartColumn, int32_t nbRow,
                     int32_t nbColumn, int32_t Index, const char* rIndex);
void tb_XLS_DeleImage(int32_t Index, const char* rReturn);
void tb_XLS_InfosImage(int32_t Index, const char* rStartRow, const char* rStartColumn,
                       const char* rnbRow, const char* rnbColumn, const char* rReturn);

}  // namespace tb
