#include <sys/mman.h>

#include <cstdlib>

#include "platform/platform.h"

namespace tb::platform {

namespace {
constexpr size_t kLarge = size_t{2} << 20;  // one huge page
}

void* allocateZeroed(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kLarge) return calloc(bytes, 1);
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(block, bytes, MADV_HUGEPAGE);  // advice only: without it the block still works
#endif
  return block;
}

void releaseZeroed(void* block, size_t bytes) {
  if (!block) return;
  if (bytes < kLarge)
    free(block);
  else
    munmap(block, bytes);
}

}  // namespace tb::platform
