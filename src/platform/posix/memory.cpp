#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>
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

namespace {
// A buffer takes whole huge pages: a large file's buffers are few.
size_t bufferBytes(size_t bytes) {
  return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}
}  // namespace

void* allocateBuffer(size_t bytes) {
  if (bytes == 0) return nullptr;
  // Mapped with a huge page's worth to spare, then cut to a block that starts at a huge page.
  const size_t size = bufferBytes(bytes);
  void* mapped =
      mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  char* const base = static_cast<char*>(mapped);
  const size_t before = (kHugePage - reinterpret_cast<uintptr_t>(base) % kHugePage) % kHugePage;
  char* const block = base + before;
  if (before) munmap(base, before);
  munmap(block + size, kHugePage - before);
#ifdef MADV_HUGEPAGE
  madvise(block, size, MADV_HUGEPAGE);  // advice only
#endif
  return block;
}

void releaseBuffer(void* block, size_t bytes) {
  if (block) munmap(block, bufferBytes(bytes));
}

}  // namespace tb::platform
