// Writing and reading cell values.
#pragma once
#include <stdint.h>

#include "store/workbook.h"

namespace tb {

void tb_XLS_ReadValue(Workbook& wb, int32_t Row, int32_t Column, const char* rValue,
                      const char* rReturn);
void tb_XLS_WriteValue(Workbook& wb, int32_t Row, int32_t Column, const char* Value,
                       uint8_t IndexFormat, const char* rReturn);

// The cell holds the number Value is, when Value is a decimal number and nothing else.
void tb_XLS_WriteNumber(Workbook& wb, int32_t Row, int32_t Column, const char* Value,
                        uint8_t IndexFormat, const char* rReturn);

}  // namespace tb
