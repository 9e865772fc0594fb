// The column-width and page set-up actions: they only change the tables the store holds.
#pragma once
#include <stdint.h>

#include "store/workbook.h"

namespace tb {

void tb_XLS_SetColWidth(Workbook& wb, int32_t Column, int32_t Size, const char* rReturn);
void tb_XLS_GetColWidth(Workbook& wb, int32_t Column, const char* rSize, const char* rReturn);
void tb_XLS_LeftMargin(PageSetup& page, double LeftMargin);
void tb_XLS_RightMargin(PageSetup& page, double RightMargin);
void tb_XLS_TopMargin(PageSetup& page, double TopMargin);
void tb_XLS_BottomMargin(PageSetup& page, double BottomMargin);
void tb_XLS_PageHHCenter(PageSetup& page, int32_t PageHHCenter);
void tb_XLS_PageVVCenter(PageSetup& page, int32_t PageVVCenter);
void tb_XLS_PageOrientation(PageSetup& page, int32_t PageOrientation);

}  // namespace tb
