/*
 * Turns Windows error codes into the program's failures and texts, and wraps screen, memory,
 * library and module calls behind plain types. Codes with a known cause become a bare fault; the
 * others carry the system's own message. The functions share no state but the thread's last error,
 * which must still be untouched when lastSystemFailure is called.
 */
#include <windows.h>

#include "platform/failure.h"
#include "platform/library.h"
#include "platform/memory.h"
#include "platform/screen.h"
#include "platform/win32/handle.h"

namespace tb::platform {

std::string win32::errorText(DWORD code) {
  char text[512] = {};
  // Inserts are ignored because no arguments are passed to fill placeholders. The message's
  // closing line break is cut below, so that the text can stand inside a longer line.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  return n ? std::string(text, n) : "error " + std::to_string(code);
}

Failure lastSystemFailure() {
  const DWORD code = GetLastError();
  switch (code) {
    case ERROR_SUCCESS:
      // The system's own text for this code would report success.
      return Failure(Fault::System, "an unknown system error");
    case ERROR_FILE_NOT_FOUND:
      return Fault::MissingFile;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_DRIVE:
      return Fault::MissingFolder;
    case ERROR_ACCESS_DENIED:
      return Fault::NoPermission;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return Fault::InUse;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return Fault::NoSpace;
    case ERROR_FILENAME_EXCED_RANGE:
      return Fault::NameTooLong;
    case ERROR_WRITE_PROTECT:
      return Fault::ReadOnly;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Fault::NoMemory;
    case ERROR_DIRECTORY:
      return Fault::NotRegular;
    default:
      return Failure(Fault::System, win32::errorText(code));
  }
}

namespace {
int resolution(int axis) {
  HDC screen = GetDC(nullptr);
  int value = screen ? GetDeviceCaps(screen, axis) : 0;
  if (screen) ReleaseDC(nullptr, screen);
  // The conversions divide by it; a screen that reports nothing counts as the usual 96.
  return value > 0 ? value : 96;
}
}  // namespace

int screenDpiX() {
  return resolution(LOGPIXELSX);
}
int screenDpiY() {
  return resolution(LOGPIXELSY);
}

void* globalBlockAlloc(size_t bytes) {
  // Fixed memory: the handle is the address itself, so globalBlockFree can hand the pointer
  // straight to GlobalFree.
  return GlobalAlloc(GMEM_FIXED, bytes);
}
void globalBlockFree(void* block) {
  if (block) GlobalFree(block);
}

void* openLibrary(const char* path, std::string& error) {
  HMODULE lib = LoadLibraryA(path);
  if (!lib) {
    error = win32::errorText(GetLastError());
  }
  return reinterpret_cast<void*>(lib);
}

void* librarySymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string executableDirectory() {
  char buffer[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  // A result of MAX_PATH means the path was cut short; the current folder then stands in.
  if (n == 0 || n >= MAX_PATH) return ".\\";
  std::string path(buffer, n);
  size_t cut = path.find_last_of("\\/");
  // The separator is kept so that a file name can be appended: C:\App\x.exe gives C:\App\.
  return cut == std::string::npos ? ".\\" : path.substr(0, cut + 1);
}

}  // namespace tb::platform
