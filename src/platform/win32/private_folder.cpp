// The private folder of this process: a new folder tabulon-<pid>-<eight random hex digits>
// under GetTempPathA that only this user may open, holding the marker file, which this process
// keeps open for as long as it lives, and removed with its files at stop(). At start() every
// folder of that name whose marker says it is that folder and no live process holds is
// removed.
#define _CRT_RAND_S  // rand_s, the C run-time's random numbers from the system
#include "platform/private_folder.h"

#include <stdlib.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/win32/handle.h"

namespace tb::platform {

namespace {

constexpr char kPrefix[] = "tabulon-";

std::string folder;                  // ends with '\'; "" until made
HANDLE held = INVALID_HANDLE_VALUE;  // this process's hold on its marker, see holdMarker

constexpr int kRandomDigits = 8;

// A name this code makes and nothing else, tabulon-<digits>-<eight hex digits>: a folder that
// a person named alike (tabulon-2023-12, tabulon-1-0) is never taken for one.
bool privateFolderName(const char* name) {
  if (strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* p = name + sizeof kPrefix - 1;
  // Digits as the names are made, whatever the host's locale takes for one.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(*p)) return false;
  while (digit(*p)) ++p;
  if (*p++ != '-') return false;
  for (int k = 0; k < kRandomDigits; ++k, ++p)
    if (!digit(*p) && !(*p >= 'a' && *p <= 'f')) return false;
  return *p == '\0';
}

// The owner of a folder holds its marker open while it lives, sharing neither writing nor
// deletion. A sweep claims a folder by opening the marker that is there (never making one)
// for deletion, sharing nothing, which fails while the owner lives: so a live folder is told
// from a left-over one whatever the process ids say (Wine gives many processes the same one,
// Windows reuses them). A folder being made has no marker yet, and is passed over.
std::string markerPath(const std::string& dir) {
  return dir + "\\" + kPrivateFolderMarker;
}

HANDLE holdMarker(const std::string& dir, const std::string& name) {
  HANDLE h = CreateFileA(markerPath(dir).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  const std::string text = privateFolderMarkerText(name);
  DWORD n = 0;
  if (WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size())
    return h;
  const DWORD code = GetLastError();
  CloseHandle(h);
  DeleteFileA(markerPath(dir).c_str());
  SetLastError(code);
  return INVALID_HANDLE_VALUE;
}

// The marker of the left-over folder `dir`, named `name`, held so that no one else has it,
// when it says it is that folder's; else INVALID_HANDLE_VALUE and the folder is not ours.
HANDLE claimMarker(const std::string& dir, const char* name) {
  HANDLE h = CreateFileA(markerPath(dir).c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  const std::string expected = privateFolderMarkerText(name);
  char text[4096];
  DWORD n = 0;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) &&
      !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
      info.nFileSizeHigh == 0 && info.nFileSizeLow == expected.size() &&
      ReadFile(h, text, sizeof text, &n, nullptr) && n == expected.size() &&
      memcmp(text, expected.data(), n) == 0)
    return h;
  CloseHandle(h);
  return INVALID_HANDLE_VALUE;
}

// Deletes the entries of a folder but its marker. An entry that is a folder, a link or a
// junction is removed only as an entry, never entered: what it leads to stays. What cannot be
// deleted stays.
void removeEntries(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string path = dir + "\\" + found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (strcmp(found.cFileName, kPrivateFolderMarker) != 0) DeleteFileA(path.c_str());
    } else if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0)
      RemoveDirectoryA(path.c_str());  // an empty folder, or the link itself
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// A security descriptor whose list grants this user alone full access, inherited by the
// files inside and not widened by the folder it stands in.
struct PrivateAccess {
  std::vector<unsigned char> user, list;
  SECURITY_DESCRIPTOR descriptor;
  SECURITY_ATTRIBUTES attributes;

  bool make() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size ? size : 1);
    const bool got = GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!got) return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    list.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    ACL* acl = reinterpret_cast<ACL*>(list.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(list.size()), ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               GENERIC_ALL, sid) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return false;
    attributes = SECURITY_ATTRIBUTES{sizeof attributes, &descriptor, FALSE};
    return true;
  }
};

}  // namespace

std::string systemTempDirectory() {
  char buffer[1024];
  DWORD n = GetTempPathA(sizeof buffer, buffer);
  // 0 is a failure, a result above the size is the length the path would need.
  if (n == 0 || n >= sizeof buffer) return "";
  return std::string(buffer, n);
}

void start() {
  const std::string base = systemTempDirectory();
  if (base.empty()) return;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((base + kPrefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !privateFolderName(found.cFileName))
      continue;
    const std::string dir = base + found.cFileName;
    if (dir + "\\" == folder) continue;
    HANDLE claim = claimMarker(dir, found.cFileName);
    if (claim == INVALID_HANDLE_VALUE) continue;  // live, another user's, or not ours
    removeEntries(dir);
    CloseHandle(claim);
    // The marker last, so that a removal cut short is taken up by a later sweep.
    DeleteFileA(markerPath(dir).c_str());
    RemoveDirectoryA(dir.c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

// Eight random hex digits, or "" when the system gives no random number.
std::string randomDigits() {
  unsigned value = 0;
  if (rand_s(&value) != 0) return "";
  char text[kRandomDigits + 1];
  snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string privateFolder(std::string& error) {
  if (!folder.empty()) return folder;
  std::string base = systemTempDirectory();
  // Absolute, so that a relative TMP names the same folder after the host changes its own.
  char full[1024];
  const DWORD length =
      base.empty() ? 0 : GetFullPathNameA(base.c_str(), sizeof full, full, nullptr);
  if (length == 0 || length >= sizeof full) {
    error = "no temporary folder";
    return "";
  }
  base.assign(full, length);
  PrivateAccess access;
  if (!access.make()) {
    error = base + ": the folder cannot be made private (" +
            inFolder(lastSystemFailure()).reason() + ")";
    return "";
  }
  // The process id only tells a person whose folder it is; random names are tried in turn.
  const std::string leaf = kPrefix + std::to_string(GetCurrentProcessId()) + "-";
  for (int tries = 0; tries < 100; ++tries) {
    const std::string digits = randomDigits();
    if (digits.empty()) {
      error = base + leaf + "*: no random name";
      return "";
    }
    const std::string name = base + leaf + digits;
    if (!CreateDirectoryA(name.c_str(), &access.attributes)) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      error = name + ": " + inFolder(lastSystemFailure()).reason();
      return "";
    }
    HANDLE h = holdMarker(name, leaf + digits);
    if (h != INVALID_HANDLE_VALUE) {
      held = h;
      folder = name + "\\";
      return folder;
    }
    const DWORD code = GetLastError();
    RemoveDirectoryA(name.c_str());
    // Someone put a marker in the new folder first: the next name is tried.
    if (code == ERROR_FILE_EXISTS || code == ERROR_SHARING_VIOLATION ||
        code == ERROR_ACCESS_DENIED || code == ERROR_PATH_NOT_FOUND)
      continue;
    SetLastError(code);
    error = name + ": " + inFolder(lastSystemFailure()).reason();
    return "";
  }
  error = base + leaf + "*: every name is taken";
  return "";
}

void stop() {
  if (folder.empty()) return;
  const std::string dir = folder.substr(0, folder.size() - 1);
  CloseHandle(held);
  held = INVALID_HANDLE_VALUE;
  removeEntries(dir);
  DeleteFileA(markerPath(dir).c_str());
  RemoveDirectoryA(dir.c_str());
  folder.clear();
}

}  // namespace tb::platform
