#include "store/cells.h"

namespace tb {

void tb_XLS_ReadValue(int32_t, int32_t, const char*, const char*) {}
void tb_XLS_WriteValue(int32_t, int32_t, const char*, uint8_t, const char*) {}

}  // namespace tb
