// Column widths and the page set-up.
#pragma once
#include <stdint.h>

namespace tb {

// Column runs from 1 to 256 and Size from 1 to 255; anything else is refused.
void tb_XLS_SetColWidth(int32_t Column, int32_t Size, const char* rReturn);
void tb_XLS_GetColWidth(int32_t Column, const char* rSize, const char* rReturn);
// Margins are in inches; 0 or less changes nothing.
void tb_XLS_LeftMargin(double LeftMargin);
void tb_XLS_RightMargin(double RightMargin);
void tb_XLS_TopMargin(double TopMargin);
void tb_XLS_BottomMargin(double BottomMargin);
// Above 0 stores 1, anything else 0.
void tb_XLS_PageHHCenter(int32_t PageHHCenter);
void tb_XLS_PageVVCenter(int32_t PageVVCenter);
void tb_XLS_PageOrientation(int32_t PageOrientation);

}  // namespace tb
