#include "html/html_export.h"

namespace tb {

void tb_XLS_SaveToHtml(const char*, const char*) {}

}  // namespace tb
