#include "styles/style_query.h"

namespace tb {

void tb_XLS_GetStyleForCell(int32_t, int32_t, const char*, const char*, const char*) {}

}  // namespace tb
