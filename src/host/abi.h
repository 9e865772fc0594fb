// The binary interface between the host application and the plug-in: calling convention,
// export marking and the three host callbacks. The only header that knows about them.
#pragma once
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TB_STDCALL __stdcall
#else
#define TB_STDCALL
#endif

// On Windows the .def file decides the export table; elsewhere only these names are visible.
#if defined(_WIN32)
#define TB_EXPORT
#else
#define TB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
typedef void(TB_STDCALL* AddAction)(int32_t number, const char* name, const char* hint,
                                    const unsigned char* types, int32_t count, int32_t count2);
typedef void(TB_STDCALL* GetVariable)(const char* name, char** slot);
typedef void(TB_STDCALL* SetVariable)(const char* name, const char* value);

typedef int32_t(TB_STDCALL* DllMainFn)(void* module, uint32_t reason, void* reserved);
typedef int32_t(TB_STDCALL* EditActionFn)(int32_t action, char** params);
typedef int32_t(TB_STDCALL* ExecActionFn)(int32_t action, char** params);
typedef void(TB_STDCALL* InitPlugInFn)(void* unused, char** name, char** url, char** description);
typedef void(TB_STDCALL* MessageFn)(int32_t message, intptr_t value);
typedef void(TB_STDCALL* RegisterInterfaceAccessFn)(void* value);
typedef void(TB_STDCALL* RegisterPlugInFn)(AddAction add, void* unused, GetVariable get,
                                           SetVariable set);
typedef void(TB_STDCALL* RegisterScriptProcessorFn)(void* value);
}

// Names as the host looks them up: stdcall-decorated on 32-bit Windows, plain elsewhere.
#if defined(_WIN32) && !defined(_WIN64)
#define TB_ENTRY_NAME(name, bytes) "_" #name "@" #bytes
#else
#define TB_ENTRY_NAME(name, bytes) #name
#endif
