// Memory straight from the system: the cell grid's large zeroed blocks, and blocks that
// another module of the process releases.
#pragma once
#include <stddef.h>

namespace tb::platform {

// Zeroed memory for the cell grid, which can reach 64 MiB: large blocks come straight from the
// system, in huge pages where it offers them, so that making the grid costs a few page faults
// rather than thousands. A block goes back through releaseZeroed with the same size.
void* allocateZeroed(size_t bytes);
void releaseZeroed(void* block, size_t bytes);

// A block that another module of the process may release: a fixed global block on Windows
// (GlobalAlloc, released with GlobalFree), the C heap elsewhere. Null when there is no room.
void* globalBlockAlloc(size_t bytes);
void globalBlockFree(void* block);

}  // namespace tb::platform
