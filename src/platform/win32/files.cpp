#include "platform/files.h"

#include <windows.h>

#include <cstring>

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
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

uint32_t firstMatchSize(const char* path) {
  if (!path || !*path) return 0;
  WIN32_FIND_DATAA found;
  if (!findFirst(path, found)) return 0;
  return found.nFileSizeLow;
}

bool deleteFile(const char* path) {
  return path && DeleteFileA(path) != 0;
}

}  // namespace tb::platform
