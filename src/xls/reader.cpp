#include "xls/reader.h"

namespace tb {

void tb_XLS_OpenFile(const char*, const char*, const char*, const char*, const char*,
                     const char*) {}

}  // namespace tb
