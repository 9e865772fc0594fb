#include "platform/memory.h"

#include <windows.h>

#include <cstdlib>

namespace tb::platform {

namespace {
// From here on a block comes from the system and goes back to it when released: from the C
// library's heap, a grid made on the way to a larger one (a ReDim of rows, then of columns)
// would stay resident after it is gone. The system hands out blocks of 64 KiB anyway.
constexpr size_t kLarge = size_t{64} << 10;
}  // namespace

void* allocateZeroed(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kLarge) return calloc(bytes, 1);
  // Committed pages come zeroed from the system.
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// Committed pages become resident only when touched, and touching them beside the caller's
// writes could undo them.
bool makeResident(void* block, size_t bytes) {
  (void)block;
  (void)bytes;
  return false;
}

void releaseZeroed(void* block, size_t bytes) {
  if (!block) return;
  if (bytes < kLarge)
    free(block);
  else
    VirtualFree(block, 0, MEM_RELEASE);
}

// Committed pages are page-aligned; huge pages would need a privilege a user rarely has.
void* allocateBuffer(size_t bytes) {
  if (bytes == 0) return nullptr;
  return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void releaseBuffer(void* block, size_t bytes) {
  (void)bytes;
  if (block) VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace tb::platform
