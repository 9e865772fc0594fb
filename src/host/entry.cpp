// The eight functions the host application calls.
#include <cstring>

#include "host/abi.h"
#include "host/catalogue.h"
#include "host/dispatch.h"
#include "host/host_memory.h"
#include "platform/private_folder.h"
#include "store/variables.h"

namespace {

AddAction hostAddAction = nullptr;
GetVariable hostGetVariable = nullptr;
SetVariable hostSetVariable = nullptr;

// The state of the plug-in: the one workbook and page set-up every action works on, and the
// memory of the workbook's grid, which outlives it.
tb::GridMemory gridMemory;
tb::Workbook workbook(gridMemory);
tb::PageSetup pageSetup;

void setThunk(void*, const char* name, const char* value) {
  if (hostSetVariable) hostSetVariable(name, value);
}

char* getThunk(void*, const char* name) {
  char* slot = nullptr;
  if (hostGetVariable) hostGetVariable(name, &slot);
  return slot;
}

void releaseThunk(void*, char* block) {
  tb::hostVariableFree(block);
}

// Hands one text to the host in a block of host text memory, releasing the previous one.
void handOver(char** target, const char* text) {
  if (!target) return;
  if (*target) tb::hostTextFree(*target);
  size_t n = strlen(text) + 1;
  *target = tb::hostTextAlloc(n);
  if (*target) memcpy(*target, text, n);
}

// The loader's reasons: the library was loaded into a process, or is being unloaded from it.
constexpr uint32_t kProcessAttach = 1;
constexpr uint32_t kProcessDetach = 0;

}  // namespace

extern "C" {

// No exception may reach the host: every entry point is noexcept, and those that can meet one
// (a text growing while the private folders are swept or removed) catch it and go on as after
// running out of memory, which is all that can throw.
TB_EXPORT int32_t TB_STDCALL DllMain(void*, uint32_t reason, void*) noexcept {
  try {
    if (reason == kProcessAttach) tb::platform::start();
    if (reason == kProcessDetach) tb::platform::stop();
  } catch (...) {
    // A folder left behind is swept at the next start.
  }
  return 1;
}

TB_EXPORT int32_t TB_STDCALL nbEditAction(int32_t action, char** params) noexcept {
  return tb::editAction(action, params);
}

TB_EXPORT int32_t TB_STDCALL nbExecAction(int32_t action, char** params) noexcept {
  return tb::execAction(workbook, pageSetup, action, params);
}

TB_EXPORT void TB_STDCALL nbInitPlugIn(void*, char** name, char** url,
                                       char** description) noexcept {
  handOver(name, "Tabulon");
  handOver(url, "https://tabulon.example.org/");
  handOver(description, "Data excel file Plugin for Neobook\xAE");
}

TB_EXPORT void TB_STDCALL nbMessage(int32_t, intptr_t) noexcept {}

TB_EXPORT void TB_STDCALL nbRegisterInterfaceAccess(void*) noexcept {}

TB_EXPORT void TB_STDCALL nbRegisterPlugIn(AddAction add, void*, GetVariable get,
                                           SetVariable set) noexcept {
  hostAddAction = add;
  hostGetVariable = get;
  hostSetVariable = set;
  tb::installVariableAccess({nullptr, setThunk, getThunk, releaseThunk});
  if (hostAddAction) tb::registerActions(hostAddAction);
}

TB_EXPORT void TB_STDCALL nbRegisterScriptProcessor(void*) noexcept {}

}  // extern "C"

#if !defined(_WIN32)
namespace {
// Only the Windows loader calls DllMain: elsewhere the library's load and unload hooks give it
// the same two reasons.
__attribute__((constructor)) void libraryLoaded() {
  DllMain(nullptr, kProcessAttach, nullptr);
}
__attribute__((destructor)) void libraryUnloading() {
  DllMain(nullptr, kProcessDetach, nullptr);
}
}  // namespace
#endif
