/*
 * Answers small system questions for the platform layer: errno as a Failure, screen resolution
 * from the environment, heap blocks, shared libraries and the running program's folder.
 * lastSystemFailure reads errno as it stands, so call it straight after the call that failed,
 * before another one overwrites the code.
 */
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/failure.h"
#include "platform/library.h"
#include "platform/memory.h"
#include "platform/screen.h"

namespace tb::platform {

Failure lastSystemFailure() {
  const int code = errno;
  switch (code) {
    case 0:
      return Failure(Fault::System, "an unknown system error");
    case ENOENT:
      return Fault::MissingFile;
    case ENOTDIR:
      return Fault::MissingFolder;
    case EACCES:
    case EPERM:
      return Fault::NoPermission;
    case EBUSY:
    case ETXTBSY:
      return Fault::InUse;
    case ENOSPC:
    case EDQUOT:
      return Fault::NoSpace;
    case ENAMETOOLONG:
      return Fault::NameTooLong;
    case EROFS:
      return Fault::ReadOnly;
    case ENOMEM:
      return Fault::NoMemory;
    case EISDIR:
      return Fault::NotRegular;
    case EFBIG:
      return Fault::TooLarge;
    default:
      return Failure(Fault::System, strerror(code));
  }
}

namespace {
// A resolution from the environment: a positive whole number, anything else counts as unset.
int dpiFrom(const char* name) {
  const char* text = getenv(name);
  if (!text || !*text) return 0;
  long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + (*p - '0');
    // Tested after each digit, so value is at most 100000 before the next multiplication and
    // cannot overflow: "100000" is accepted, "100001" counts as unset.
    if (value > 100000) return 0;
  }
  return static_cast<int>(value);
}

int resolution(const char* axisName) {
  // Zero means unset, so an axis variable of "0" or "96.5" falls through to the shared variable,
  // then to 96.
  if (int v = dpiFrom(axisName)) return v;
  if (int v = dpiFrom("TABULON_DPI")) return v;
  return 96;
}
}  // namespace

int screenDpiX() {
  return resolution("TABULON_DPI_X");
}
int screenDpiY() {
  return resolution("TABULON_DPI_Y");
}

void* globalBlockAlloc(size_t bytes) {
  return malloc(bytes);
}
void globalBlockFree(void* block) {
  free(block);
}

void* openLibrary(const char* path, std::string& error) {
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) error = dlerror();
  return lib;
}

void* librarySymbol(void* library, const char* name) {
  return dlsym(library, name);
}

std::string executableDirectory() {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  // Keeps the last slash: "/opt/app/run" gives "/opt/app/".
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace tb::platform
