// Asking for one property of a cell's style.
#pragma once
#include <stdint.h>

#include "store/workbook.h"

namespace tb {

void tb_XLS_GetStyleForCell(Workbook& wb, int32_t Row, int32_t Column, const char* StyleOption,
                            const char* rStyleOption, const char* rReturn);

}  // namespace tb
