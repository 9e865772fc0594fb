/*
 * Forwards host texts to the platform's global-block calls, and host-made variable blocks to the C
 * run-time.
 */
#include "host/host_memory.h"

#include <cstdlib>

#include "platform/memory.h"

namespace tb {

char* hostTextAlloc(size_t bytes) {
  return static_cast<char*>(platform::globalBlockAlloc(bytes));
}

void hostTextFree(char* block) {
  platform::globalBlockFree(block);
}

void hostVariableFree(char* block) {
  // A null block, as from a lookup that filled no slot, is ignored by free.
  free(block);
}

}  // namespace tb
