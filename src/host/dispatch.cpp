#include "host/dispatch.h"

#include <new>

#include "host/catalogue.h"
#include "store/variables.h"
#include "store/workbook.h"

namespace tb {

int32_t editAction(int32_t action, char** params) noexcept {
  if (const CatalogueEntry* e = findAction(action))
    for (int k = 0; k < e->count; ++k) params[k] = const_cast<char*>(e->params[k].placeholder);
  return 1;
}

int32_t execAction(Workbook& wb, PageSetup& page, int32_t action, char** params) noexcept {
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
