// What the Windows test programs share: the plug-in loaded and driven as a host does, with
// the variables the actions read and assign.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/abi.h"

namespace plugin_host {

inline std::map<std::string, std::string> variables;
inline ExecActionFn exec = nullptr;

inline void TB_STDCALL onAddAction(int32_t, const char*, const char*, const unsigned char*, int32_t,
                                   int32_t) {}
// The plug-in frees this block with the C library's free, so it is made with malloc.
inline void TB_STDCALL onGetVariable(const char* name, char** slot) {
  const std::string& value = variables[name];
  *slot = static_cast<char*>(malloc(value.size() + 1));
  memcpy(*slot, value.c_str(), value.size() + 1);
}
inline void TB_STDCALL onSetVariable(const char* name, const char* value) {
  variables[name] = value;
}

// Loads the plug-in and registers with it; false, with a message, when it cannot.
inline bool load(const char* path) {
  HMODULE lib = LoadLibraryA(path);
  if (lib) {
    exec = reinterpret_cast<ExecActionFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, TB_ENTRY_NAME(nbExecAction, 8))));
    auto registerPlugIn = reinterpret_cast<RegisterPlugInFn>(
        reinterpret_cast<void*>(GetProcAddress(lib, TB_ENTRY_NAME(nbRegisterPlugIn, 16))));
    if (exec && registerPlugIn) {
      registerPlugIn(onAddAction, nullptr, onGetVariable, onSetVariable);
      return true;
    }
  }
  fprintf(stderr, "cannot load the plug-in %s\n", path);
  return false;
}

// What a test program starts with: the plug-in named on its command line loaded, and a new
// folder of this process under the temporary folder, named from `prefix`. "" when either
// cannot be had, the reason printed.
inline std::string start(int argc, char** argv, const char* program, const char* prefix) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s PLUGIN.dll\n", program);
    return "";
  }
  if (!load(argv[1])) return "";
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string folder = std::string(temp) + prefix + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(folder.c_str(), nullptr);
  return folder;
}

// Runs an action whose result variable is named "ret"; answers that result.
inline std::string run(int32_t action, std::vector<std::string> texts) {
  std::vector<char*> params;
  for (std::string& s : texts) params.push_back(s.data());
  params.push_back(nullptr);
  variables["ret"] = "unset";
  exec(action, params.data());
  return variables["ret"];
}
inline std::string open(const std::string& path) {
  return run(2, {path, "rows", "columns", "formats", "images", "ret"});
}
inline std::string save(const std::string& path) {
  return run(5, {path, "0", "ret"});
}

inline void write(const std::string& path, const std::string& bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
  CloseHandle(h);
}

// What the save tests ask of the files they save.
inline std::string contents(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "(cannot be read)";
  std::string bytes;
  char block[65536];
  DWORD n = 0;
  while (ReadFile(h, block, sizeof block, &n, nullptr) && n > 0) bytes.append(block, n);
  CloseHandle(h);
  return bytes;
}
// Which file the name stands for: a rename gives another, a write in place the same.
inline uint64_t fileIndex(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  bool known = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return known ? (uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow) : 0;
}
inline int entries(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int n = 0;
  do {
    if (strcmp(found.cFileName, ".") != 0 && strcmp(found.cFileName, "..") != 0) ++n;
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return n;
}

// A failed check prints a line and counts; the program's status says whether any failed.
inline int failures = 0;
inline void check(bool ok, const char* situation, const char* what) {
  if (ok) return;
  printf("FAIL %s: %s\n", situation, what);
  ++failures;
}

}  // namespace plugin_host
