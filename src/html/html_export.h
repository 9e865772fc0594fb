// Exporting the grid as an HTML table.
#pragma once

namespace tb {

void tb_XLS_SaveToHtml(const char* FileName, const char* rReturn);

}  // namespace tb
