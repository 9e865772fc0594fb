#include <windows.h>

#include <cstdlib>

#include "platform/platform.h"

namespace tb::platform {

namespace {
constexpr size_t kLarge = size_t{2} << 20;
}

void* allocateZeroed(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kLarge) return calloc(bytes, 1);
  // Committed pages come zeroed from the system.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releaseZeroed(void* block, size_t bytes) {
  if (!block) return;
  if (bytes < kLarge)
    free(block);
  else
    VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace tb::platform
