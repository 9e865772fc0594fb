// What the Windows test programs share: the plug-in loaded and driven as a host does, with
// the variables the actions read and assign.
#pragma once
#include <windows.h>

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

}  // namespace plugin_host
