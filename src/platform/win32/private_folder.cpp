// The private folder of this process: a new folder tabulon-<pid>-<n> under GetTempPathA that
// only this user may open, marked as in use for as long as this process lives and removed
// with its files at stop(). At start() every such folder that no live process marks is
// removed.
#include "platform/private_folder.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/win32/handle.h"

namespace tb::platform {

using win32::errorText;

namespace {

constexpr char kPrefix[] = "tabulon-";

std::string folder;                  // ends with '\'; "" until made
HANDLE held = INVALID_HANDLE_VALUE;  // the owner's handle on its owner file, see kOwnerFile

// A private folder's name and nothing else, tabulon-<digits>-<digits>: a folder that a person named
// tabulon-something is never taken for one.
bool privateFolderName(const char* name) {
  if (strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return false;
  const char* p = name + sizeof kPrefix - 1;
  for (int part = 0; part < 2; ++part) {
    if (part == 1 && *p++ != '-') return false;
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    while (isdigit(static_cast<unsigned char>(*p))) ++p;
  }
  return *p == '\0';
}

// The owner of a folder holds the file `owner` in it open while it lives, sharing neither
// writing nor deletion. A sweep claims a folder by opening that file to delete it, sharing
// nothing, which fails while the owner lives: so a live folder is told from a left-over one
// whatever the process ids say (Wine gives many processes the same one, Windows reuses
// them). The claim also keeps a folder being made at this moment from being taken by its
// maker (see privateFolder), and deletes the file when the sweep lets go of it.
constexpr char kOwnerFile[] = "\\owner";

HANDLE holdOwnerFile(const std::string& dir) {
  return CreateFileA((dir + kOwnerFile).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_NEW,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE claimOwnerFile(const std::string& dir) {
  return CreateFileA((dir + kOwnerFile).c_str(), DELETE, 0, nullptr, OPEN_ALWAYS,
                     FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Deletes the entries of a folder. An entry that is a folder, a link or a junction is removed
// only as an entry, never entered: what it leads to stays. What cannot be deleted stays.
void removeEntries(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string path = dir + "\\" + found.cFileName;
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      DeleteFileA(path.c_str());
    else if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0)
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
    HANDLE claim = claimOwnerFile(dir);
    if (claim == INVALID_HANDLE_VALUE) continue;  // live, or another user's
    removeEntries(dir);                           // all but the owner file
    CloseHandle(claim);
    RemoveDirectoryA(dir.c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

std::string privateFolder(std::string& error) {
  if (!folder.empty()) return folder;
  const std::string base = systemTempDirectory();
  if (base.empty()) {
    error = "no temporary folder";
    return "";
  }
  PrivateAccess access;
  if (!access.make()) {
    error = base + ": the folder cannot be made private (" + errorText(GetLastError()) + ")";
    return "";
  }
  // The process id only tells a person whose folder it is; the names are tried in turn.
  const std::string stem = base + kPrefix + std::to_string(GetCurrentProcessId()) + "-";
  for (unsigned n = GetTickCount() & 0xFFFF, tries = 0; tries < 100; ++n, ++tries) {
    const std::string name = stem + std::to_string(n);
    if (!CreateDirectoryA(name.c_str(), &access.attributes)) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      error = name + ": " + errorText(GetLastError());
      return "";
    }
    HANDLE h = holdOwnerFile(name);
    if (h != INVALID_HANDLE_VALUE) {
      held = h;
      folder = name + "\\";
      return folder;
    }
    const DWORD code = GetLastError();
    RemoveDirectoryA(name.c_str());
    // A sweep that began before the hold took the new folder for a left-over one: it removes
    // it, and the next name is tried.
    if (code == ERROR_FILE_EXISTS || code == ERROR_SHARING_VIOLATION ||
        code == ERROR_ACCESS_DENIED || code == ERROR_PATH_NOT_FOUND)
      continue;
    error = name + ": " + errorText(code);
    return "";
  }
  error = stem + "*: every name is taken";
  return "";
}

void stop() {
  if (folder.empty()) return;
  const std::string dir = folder.substr(0, folder.size() - 1);
  CloseHandle(held);
  held = INVALID_HANDLE_VALUE;
  removeEntries(dir);
  RemoveDirectoryA(dir.c_str());
  folder.clear();
}

std::string lastErrorText() {
  return errorText(GetLastError());
}

}  // namespace tb::platform
