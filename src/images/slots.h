// Picture slots: which picture file lies over which block of cells.
#pragma once
#include <stdint.h>

#include <string>

#include "store/workbook.h"

namespace tb {

void tb_XLS_AddImage(Workbook& wb, const char* ImageFile, int32_t StartRow, int32_t StartColumn,
                     int32_t nbRow, int32_t nbColumn, int32_t Index, const char* rIndex);
void tb_XLS_DeleImage(Workbook& wb, int32_t Index, const char* rReturn);
void tb_XLS_InfosImage(Workbook& wb, int32_t Index, const char* rStartRow, const char* rStartColumn,
                       const char* rnbRow, const char* rnbColumn, const char* rReturn);

// The temporary file that holds the stored picture numbered `number`: "AdImage<number>" in
// this process's picture store. "" when there is no such folder to be had safely.
std::string ImageTempPath(int number);

}  // namespace tb
