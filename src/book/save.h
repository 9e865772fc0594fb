// Saving the workbook in memory as a workbook file.
#pragma once
#include <stdint.h>

#include <string>

#include "store/workbook.h"

namespace tb {

class Sink;

void tb_XLS_SaveFile(Workbook& wb, const PageSetup& page, const char* FileName, int32_t Protect,
                     const char* rReturn);
// The whole workbook file into the sink: the sheet's records, the pictures, EOF. The sink is
// closed; false when anything failed, with the reason in `failure` when a picture of the
// opened workbook could not be read back (anything else tells its own or leaves the sink's).
bool writeWorkbook(Workbook& wb, const PageSetup& page, Sink& file, int32_t Protect,
                   std::string* failure = nullptr);

}  // namespace tb
