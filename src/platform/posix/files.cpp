/*
 * Answers whether a path exists and how large it is, resolving * and ? patterns through glob
 * before asking stat, and deletes files by literal name.
 */
#include "platform/files.h"

#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace tb::platform {

namespace {
bool hasWildcard(const char* path) {
  return strpbrk(path, "*?") != nullptr;
}

// First path a wildcard pattern matches, or "".
std::string firstMatch(const char* pattern) {
  glob_t g{};
  std::string result;
  // GLOB_NOSORT leaves matches in the order glob finds them, so with several matches the first
  // need not be the alphabetically first.
  if (glob(pattern, GLOB_NOSORT, nullptr, &g) == 0 && g.gl_pathc > 0) result = g.gl_pathv[0];
  globfree(&g);
  return result;
}
}  // namespace

bool pathOrPatternExists(const char* path) {
  if (!path || !*path) return false;
  if (hasWildcard(path)) return !firstMatch(path).empty();
  struct stat st {};
  return stat(path, &st) == 0;
}

uint32_t firstMatchSize(const char* path) {
  if (!path || !*path) return 0;
  std::string name = hasWildcard(path) ? firstMatch(path) : std::string(path);
  struct stat st {};
  if (name.empty() || stat(name.c_str(), &st) != 0) return 0;
  // Only the low 32 bits survive: a 5 GiB file reports 1 GiB.
  return static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
}

bool deleteFile(const char* path) {
  return path && unlink(path) == 0;
}

}  // namespace tb::platform
