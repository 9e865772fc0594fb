// Saving the workbook in memory as a workbook file.
#pragma once
#include <stdint.h>

#include <string>

#include "store/workbook.h"

namespace tb {

class Sink;
struct StoredPictures;

void tb_XLS_SaveFile(Workbook& wb, const PageSetup& page, const char* FileName, int32_t Protect,
                     const char* rReturn);
// The whole workbook file into the sink: the sheet's records, the pictures (those of the
// opened workbook from `stored`), EOF. The sink is closed; false when anything failed, which
// tells its own or leaves the sink's.
bool writeWorkbook(Workbook& wb, const PageSetup& page, Sink& file, int32_t Protect,
                   const StoredPictures& stored);

}  // namespace tb
