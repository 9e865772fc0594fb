#include "xls/writer.h"

namespace tb {

void tb_XLS_SaveFile(const char*, int32_t, const char*) {}
void createEmptyWorkbookFile(const char*) {}

}  // namespace tb
