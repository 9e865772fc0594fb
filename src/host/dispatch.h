// The two dispatchers: placeholders for an action, and running an action.
#pragma once
#include <stdint.h>

#include "store/workbook.h"

namespace tb {

int32_t editAction(int32_t action, char** params) noexcept;
// Runs one action on the given workbook and page set-up. Whatever it throws is answered as
// running out of memory is: "-1" in its result variable and the line "Out of memory".
int32_t execAction(Workbook& wb, PageSetup& page, int32_t action, char** params) noexcept;

}  // namespace tb
