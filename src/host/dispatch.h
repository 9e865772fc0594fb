// The two dispatchers: placeholders for an action, and running an action.
#pragma once
#include <stdint.h>

#include "store/workbook.h"

namespace tb {

int32_t editAction(int32_t action, char** params);
// Runs one action on the given workbook and page set-up.
int32_t execAction(Workbook& wb, PageSetup& page, int32_t action, char** params);

}  // namespace tb
