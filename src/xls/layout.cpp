#include "xls/layout.h"

namespace tb {

void tb_XLS_SetColWidth(int32_t, int32_t, const char*) {}
void tb_XLS_GetColWidth(int32_t, const char*, const char*) {}
void tb_XLS_LeftMargin(double) {}
void tb_XLS_RightMargin(double) {}
void tb_XLS_TopMargin(double) {}
void tb_XLS_BottomMargin(double) {}
void tb_XLS_PageHHCenter(int32_t) {}
void tb_XLS_PageVVCenter(int32_t) {}
void tb_XLS_PageOrientation(int32_t) {}

}  // namespace tb
