// Files by name: whether one exists, its size, removing it, what a path names, and the
// system's temporary folder and error texts. One implementation per system, in posix/ and
// win32/ beside this header; nothing outside this folder includes an OS header.
#pragma once
#include <stdint.h>

#include <string>

#include "platform/failure.h"

namespace tb::platform {

// The system's folder for temporary files ($TMPDIR or /tmp; GetTempPathA), ending in the path
// separator.
std::string systemTempDirectory();

// True when the path names an existing file or directory or, when it holds "*" or "?", when
// those wildcards match at least one.
bool pathOrPatternExists(const char* path);

// Size in bytes (low 32 bits) of the file the path names or, wildcards allowed, the first
// one it matches; 0 if none.
uint32_t firstMatchSize(const char* path);

// Removes a file; false when it could not be removed.
bool deleteFile(const char* path);

enum class PathKind { Missing, Regular, Directory, Other };
// What the path names once symbolic links are followed; Other is a device, a pipe and such.
PathKind pathKind(const char* path);

}  // namespace tb::platform
