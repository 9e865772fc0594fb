/*
 * Looks up paths and patterns and deletes files, with a null or empty path counting as nothing
 * found or deleted. Searches use the ANSI call, while plain existence checks and deletion go
 * through widePath(), so that long paths work there.
 */
#include "platform/files.h"

#include <windows.h>

#include <cstring>

#include "platform/win32/long_path.h"

namespace tb::platform {

namespace {
bool hasWildcard(const char* path) {
  return strpbrk(path, "*?") != nullptr;
}

// The first entry a path (wildcards allowed) names; false when there is none.
bool findFirst(const char* path, WIN32_FIND_DATAA& found) {
  HANDLE search = FindFirstFileA(path, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}
}  // namespace

bool pathOrPatternExists(const char* path) {
  if (!path || !*path) return false;
  if (hasWildcard(path)) {
    WIN32_FIND_DATAA found;
    return findFirst(path, found);
  }
  return GetFileAttributesW(win32::widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

uint32_t firstMatchSize(const char* path) {
  if (!path || !*path) return 0;
  WIN32_FIND_DATAA found;
  if (!findFirst(path, found)) return 0;
  // Only the low 32 bits of the size: a file of 5 GiB gives 1073741824.
  return found.nFileSizeLow;
}

bool deleteFile(const char* path) {
  return path && DeleteFileW(win32::widePath(path).c_str()) != 0;
}

}  // namespace tb::platform
