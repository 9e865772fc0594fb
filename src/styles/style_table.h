// Defining cell styles.
#pragma once
#include <stdint.h>

namespace tb {

void tb_XLS_SetStyleForCell(const char* FontSpec, const char* CellBGColor, const char* Borders,
                            int32_t IndexFormat, const char* rIndexFormat);

}  // namespace tb
