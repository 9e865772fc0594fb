// Saves a file whose access list was set, through the plug-in as a host does, and reads it
// back: the new file that takes the old one's place must have the old one's owner, group and
// access list, not those the folder gives a new file. One case a list: the folder's own, one
// that keeps everyone else out, one that lets everyone change the file.
//   save_security PLUGIN.dll
#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin_host.h"

namespace {

using namespace plugin_host;

// The owner, group and access list as text; "" when they cannot be read.
std::string security(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), READ_CONTROL,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const SECURITY_INFORMATION parts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  const bool read =
      h != INVALID_HANDLE_VALUE && GetSecurityInfo(h, SE_FILE_OBJECT, parts, nullptr, nullptr,
                                                   nullptr, nullptr, &descriptor) == ERROR_SUCCESS;
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  char* text = nullptr;
  if (read)
    ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, parts, &text,
                                                         nullptr);
  std::string copy = text ? text : "";
  LocalFree(text);
  LocalFree(descriptor);
  return copy;
}

bool setAccessList(const std::string& path, const std::string& list) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(list.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return false;
  const bool set = SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != 0;
  LocalFree(descriptor);
  return set;
}

std::string userSid() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
  std::vector<BYTE> user(512);
  DWORD n = 0;
  char* text = nullptr;
  if (GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &n))
    ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text);
  CloseHandle(token);
  std::string copy = text ? text : "";
  LocalFree(text);
  return copy;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = start(argc, argv, "save_security", "tb-security-");
  if (folder.empty()) return 2;
  const std::string target = folder + "\\book.xls";
  if (open(target) != "1" || save(target) != "1") {
    printf("FAIL the new workbook does not open and save\n");
    return 1;
  }
  const std::string fresh = contents(target);
  const std::string folderGives = security(target);
  const std::string user = userSid();
  check(!folderGives.empty() && !user.empty(), "a new file", "its security cannot be read");

  const struct {
    const char* situation;
    std::string list;  // "": the folder's
  } cases[] = {
      {"the folder's access list", ""},
      {"an access list that keeps everyone else out", "D:P(A;;FA;;;SY)(A;;FA;;;" + user + ")"},
      {"an access list that lets everyone change it",
       "D:P(A;;FA;;;SY)(A;;FA;;;" + user + ")(A;;FA;;;WD)"},
  };
  for (const auto& c : cases) {
    DeleteFileA(target.c_str());
    write(target, "old");
    if (!c.list.empty() && !setAccessList(target, c.list)) {
      printf("FAIL %s: cannot be set\n", c.situation);
      ++failures;
      continue;
    }
    const std::string before = security(target);
    if (!c.list.empty() && before == folderGives) {
      printf("skipped: %s (not kept here)\n", c.situation);
      continue;
    }
    const uint64_t index = fileIndex(target);
    check(save(target) == "1" && contents(target) == fresh, c.situation, "result or contents");
    check(security(target) == before, c.situation, "the security is not the old file's");
    // Carried to the new file, not kept by writing the old one in place.
    check(fileIndex(target) != index, c.situation, "not replaced by the new file");
  }

  check(entries(folder) == 1, "every situation", "files left behind in the folder");
  DeleteFileA(target.c_str());
  RemoveDirectoryA(folder.c_str());
  if (failures == 0) printf("every access list was carried\n");
  return failures == 0 ? 0 : 1;
}
