#include "styles/style_table.h"

namespace tb {

void tb_XLS_SetStyleForCell(const char*, const char*, const char*, int32_t, const char*) {}

}  // namespace tb
