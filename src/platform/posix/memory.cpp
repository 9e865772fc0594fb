#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdlib>

namespace tb::platform {

namespace {
// From here on a block comes from the system and goes back to it when released: from the C
// library's heap, a grid made on the way to a larger one (a ReDim of rows, then of columns)
// would stay resident after it is gone.
constexpr size_t kLarge = size_t{64} << 10;
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

void* allocateZeroed(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < kLarge) return calloc(bytes, 1);
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Advice only: without it the block still works.
  if (bytes >= kHugePage) madvise(block, bytes, MADV_HUGEPAGE);
#endif
  if (bytes >= kHugePage) FreshPagesBeside::allocated(block, bytes);
  return block;
}

bool makeResident(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  return madvise(block, bytes, MADV_POPULATE_WRITE) == 0;
#else
  (void)block;
  (void)bytes;
  return false;
#endif
}

void releaseZeroed(void* block, size_t bytes) {
  if (!block) return;
  if (bytes < kLarge)
    free(block);
  else {
    FreshPagesBeside::releasing(block, bytes);
    munmap(block, bytes);
  }
}

}  // namespace tb::platform
