// Writing and reading cell values.
#pragma once
#include <stdint.h>

namespace tb {

void tb_XLS_ReadValue(int32_t Row, int32_t Column, const char* rValue, const char* rReturn);
void tb_XLS_WriteValue(int32_t Row, int32_t Column, const char* Value, uint8_t IndexFormat,
                       const char* rReturn);

}  // namespace tb
