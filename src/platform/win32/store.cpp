// The private folder of this process: a new folder tabulon-<pid>-<n> under GetTempPathA that
// only this user may open, removed with its files at process detach. Folders of processes
// that have ended are removed at process attach, as far as they can be deleted.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tb::platform {

namespace {

constexpr char kPrefix[] = "tabulon-";

std::string folder;  // ends with '\'; "" until made

std::string errorText(DWORD code) {
  char text[256] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  if (n == 0) return "error " + std::to_string(code);
  return std::string(text, n);
}

// Deletes the files of a folder, then the folder; what cannot be deleted stays.
void removeFolder(const std::string& dir) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileA((dir + "\\" + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
  RemoveDirectoryA(dir.c_str());
}

bool processAlive(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool alive = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
  CloseHandle(process);
  return alive;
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

void sweepPrivateFolders() {
  const std::string base = systemTempDirectory();
  if (base.empty()) return;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((base + kPrefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    char* end = nullptr;
    const unsigned long pid = strtoul(found.cFileName + sizeof kPrefix - 1, &end, 10);
    if (*end != '-' || pid == GetCurrentProcessId() || processAlive(pid)) continue;
    removeFolder(base + found.cFileName);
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
  const std::string stem = base + kPrefix + std::to_string(GetCurrentProcessId()) + "-";
  for (unsigned n = GetTickCount() & 0xFFFF, tries = 0; tries < 100; ++n, ++tries) {
    const std::string name = stem + std::to_string(n);
    if (CreateDirectoryA(name.c_str(), &access.attributes)) {
      folder = name + "\\";
      return folder;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      error = name + ": " + errorText(GetLastError());
      return "";
    }
  }
  error = stem + "*: every name is taken";
  return "";
}

void closePrivateFolder() {
  if (folder.empty()) return;
  removeFolder(folder.substr(0, folder.size() - 1));
  folder.clear();
}

std::string lastErrorText() {
  return errorText(GetLastError());
}

}  // namespace tb::platform
