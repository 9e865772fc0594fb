// The two dispatchers: placeholders for an action, and running an action.
#pragma once
#include <stdint.h>

#include "host/catalogue.h"
#include "store/variables.h"
#include "store/workbook.h"

namespace tb {

int32_t editAction(int32_t action, char** params) noexcept;
// Runs one action on the given workbook and page set-up. Whatever it throws is answered as
// running out of memory is: "-1" in its result variable and the line "Out of memory".
// Inline in the entry point: every call of an action passes here.
inline int32_t execAction(Workbook& wb, PageSetup& page, int32_t action, char** params) noexcept {
  const CatalogueEntry* e = findAction(action);
  if (!e || !e->run) return 0;
  // Texts and tables that grow with the script's data (a field of a style, a picture's name)
  // throw when memory runs short; that must not take the host down. The action answers "-1"
  // in the result variable its row names.
  try {
    e->run(wb, page, Params{params, e});
  } catch (...) {
    // Nothing but memory should throw here; whatever does is answered the same way, as no
    // exception may reach the host.
    reportNoMemory();
    if (e->flags & kFailureDropsWorkbook) discardWorkbook(wb);
    if (e->answer >= 0) setVariable(params[e->answer], kOutOfRange);
  }
  return 0;
}

}  // namespace tb
