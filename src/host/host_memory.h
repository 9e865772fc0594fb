// Which allocator each block that crosses the host interface comes from, so that whichever
// side releases it uses the allocator that made it.
#pragma once
#include <stddef.h>

namespace tb {

// The texts nbInitPlugIn hands to the host, which releases them as global blocks on Windows
// (GlobalFree) and with free elsewhere.
char* hostTextAlloc(size_t bytes);
void hostTextFree(char* block);

// Releases a block the host handed over through its variable callback: the host makes them
// with malloc of the C run-time the plug-in shares with it (msvcrt.dll on Windows).
void hostVariableFree(char* block);

}  // namespace tb
