/*
 * Points the caller's parameter slots at the catalogue's own placeholder texts, without copying.
 */
#include "host/dispatch.h"

#include "host/catalogue.h"

namespace tb {

int32_t editAction(int32_t action, char** params) noexcept {
  // An unknown number leaves params untouched.
  if (const CatalogueEntry* e = findAction(action))
    for (int k = 0; k < e->count; ++k) params[k] = const_cast<char*>(e->params[k].placeholder);
  return 1;
}

}  // namespace tb
