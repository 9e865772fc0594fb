#include "images/slots.h"

namespace tb {

void tb_XLS_AddImage(const char*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*) {}
void tb_XLS_DeleImage(int32_t, const char*) {}
void tb_XLS_InfosImage(int32_t, const char*, const char*, const char*, const char*,
                       const char*) {}

}  // namespace tb
