// Loading a workbook file into memory: the fixed sequence of its records.
#pragma once

#include "store/workbook.h"

namespace tb {

class Source;

void tb_XLS_OpenFile(Workbook& wb, PageSetup& page, const char* FileName, const char* rMaxRow,
                     const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                     const char* rReturn);
// The same open from bytes at hand (the fuzz targets and tests), with no file to create.
void openWorkbookFrom(Workbook& wb, PageSetup& page, Source& file, const char* rMaxRow,
                      const char* rMaxColumn, const char* rMaxFormat, const char* rMaxImage,
                      const char* rReturn);

}  // namespace tb
