// Loading a workbook file into memory: the fixed sequence of its records.
#pragma once

#include "store/workbook.h"

namespace tb {

class Source;

void tb_XLS_OpenFile(Workbook& wb, PageSetup& page, const char* FileName, const char* rMaxRow,
                     const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                     const char* rReturn);
// Drops the workbook in memory and starts an empty one of Rows x Columns, as the open of a
// new empty file of that size would, with no file made or read.
void tb_XLS_NewWorkbook(Workbook& wb, PageSetup& page, int32_t Rows, int32_t Columns,
                        const char* rReturn);
// The same open from bytes at hand (the fuzz targets and tests), with no file to create.
void openWorkbookFrom(Workbook& wb, PageSetup& page, Source& file, const char* rMaxRow,
                      const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                      const char* rReturn);

}  // namespace tb
