// Column widths and row heights between workbook units and millimetres, through screen pixels.
#pragma once

namespace tb {

double RoundToDecimals(double x, int N);

void tb_XLS_ColUnitToMillimeter(float Unit, const char* rMillimeter);
void tb_XLS_ColMillimeterToUnit(float Millimeter, const char* rUnit);
void tb_XLS_RowUnitToMillimeter(float Unit, const char* rMillimeter);
void tb_XLS_RowMillimeterToUnit(float Millimeter, const char* rUnit);

}  // namespace tb
