#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/win32/handle.h"

namespace tb::platform {

namespace {
using win32::kShareAll;

// A handle for asking about what the path names, links followed; folders included.
HANDLE openForQuery(const char* path) {
  return CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

// Looked up at run time: systems before Vista lack it, and the DLL must still load there.
using FinalPathName = DWORD(WINAPI*)(HANDLE, LPSTR, DWORD, DWORD);
FinalPathName finalPathName() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? reinterpret_cast<FinalPathName>(
                      reinterpret_cast<void*>(GetProcAddress(kernel, "GetFinalPathNameByHandleA")))
                : nullptr;
}

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
}  // namespace

PathKind pathKind(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return isMissing(GetLastError()) ? PathKind::Missing : PathKind::Other;
  // Devices such as NUL or CON, and pipes, are no files on a disk; what cannot even be opened
  // for a question is no file to replace either.
  HANDLE h = openForQuery(path);
  if (h == INVALID_HANDLE_VALUE) return PathKind::Other;
  bool onDisk = GetFileType(h) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  // The attributes of what a link leads to, not of the link.
  if (onDisk && GetFileInformationByHandle(h, &info)) attributes = info.dwFileAttributes;
  CloseHandle(h);
  if (!onDisk) return PathKind::Other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Regular;
}

std::string linkTarget(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return path;
  // A link: the system follows the whole chain when it opens the file. One that leads
  // nowhere has no name to give.
  FinalPathName lookUp = finalPathName();
  if (!lookUp) return path;  // no links to files before Vista, only folder junctions
  HANDLE h = openForQuery(path);
  if (h == INVALID_HANDLE_VALUE) return "";
  char buffer[MAX_PATH + 8];
  DWORD n = lookUp(h, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= sizeof buffer) return "";
  std::string target(buffer, n);
  // The final name comes as \\?\C:\..., which the C run-time's functions do not all take.
  if (target.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + target.substr(8);
  if (target.rfind("\\\\?\\", 0) == 0) return target.substr(4);
  return target;
}

bool canWrite(const char* path) {
  // The flag alone refuses writing, whatever access the account has.
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY)) return false;
  HANDLE h = CreateFileA(path, GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::unique_ptr<Sink> createSibling(const char* target, std::string& name) {
  // Hidden or system files stay so once replaced; read-only ones never get this far.
  DWORD attributes = GetFileAttributesA(target);
  DWORD keep = attributes == INVALID_FILE_ATTRIBUTES
                   ? FILE_ATTRIBUTE_NORMAL
                   : attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                   FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (keep == 0) keep = FILE_ATTRIBUTE_NORMAL;
  static unsigned counter = 0;
  unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
  const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned v = seed + 2654435761u * ++counter;
    name = std::string(target) + ".";
    for (int k = 0; k < 6; ++k, v /= 36) name += digits[v % 36];
    // CREATE_NEW fails on an existing name, so the file is ours alone.
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, keep, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) continue;
      break;
    }
    return win32::handleSink(h, false);
  }
  name.clear();
  return nullptr;
}

bool replaceFile(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace tb::platform
