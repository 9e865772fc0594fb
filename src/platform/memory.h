// Memory straight from the system: the cell grid's large zeroed blocks, and blocks that
// another module of the process releases.
#pragma once
#include <stddef.h>

#include "platform/thread.h"

namespace tb::platform {

// Zeroed memory for the cell grid, which can reach 64 MiB: large blocks come straight from the
// system, in huge pages where it offers them, so that making the grid costs a few page faults
// rather than thousands. A block goes back through releaseZeroed with the same size.
void* allocateZeroed(size_t bytes);
void releaseZeroed(void* block, size_t bytes);

// While one lives (the open's parse), the pages of each large zeroed block allocated are made
// resident by a helper thread beside the work that fills them, so that the system's zeroing of
// fresh pages overlaps that work instead of stopping it at every new page. Where the system
// cannot make pages resident without writing them (Windows), it does nothing. A block that is
// still being made resident when it is allocated waits its turn: the caller's own faults serve.
// The first such block is only noted until the job asks for the helper (beside()): a job that
// turns out to need no thread (a small file's first open) starts none.
class FreshPagesBeside {
 public:
  FreshPagesBeside();
  ~FreshPagesBeside();
  FreshPagesBeside(const FreshPagesBeside&) = delete;
  FreshPagesBeside& operator=(const FreshPagesBeside&) = delete;
  // From allocateZeroed and releaseZeroed of a system that can make pages resident.
  static void allocated(void* block, size_t bytes);
  static void releasing(void* block, size_t bytes);
  // The block noted, if any, goes to the helper; later blocks go to it as they come.
  static void beside();
  // Once the fresh blocks are filled: the helper ends beside what follows instead of when this
  // goes, and no block allocated later is made resident.
  void letGo() { helper_.letGo(); }

 private:
  static void work(void* self);
  void startOn(void* block, size_t bytes);
  FreshPagesBeside* outer_;
  bool later_ = true;  // the block noted waits for beside()
  char* block_ = nullptr;
  size_t bytes_ = 0;
  Helper helper_;  // last: ends before the rest
};
// Makes the pages of a block resident as if written, without changing a byte; false where the
// system cannot.
bool makeResident(void* block, size_t bytes);

// A page-aligned block for a stream's buffer, its bytes left as they come: large ones straight
// from the system, in huge pages where it offers them, so that a buffer the system copies a
// file into takes a few page faults and few translations rather than hundreds. Null when there
// is no room. A block goes back through releaseBuffer with the same size.
void* allocateBuffer(size_t bytes);
void releaseBuffer(void* block, size_t bytes);

// A block that another module of the process may release: a fixed global block on Windows
// (GlobalAlloc, released with GlobalFree), the C heap elsewhere. Null when there is no room.
void* globalBlockAlloc(size_t bytes);
void globalBlockFree(void* block);

}  // namespace tb::platform
