// File sinks and sources on a handle, and the system's error texts, shared by the Windows side
// of the platform layer.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "platform/bytes.h"

namespace tb::platform::win32 {

// Takes over the handle. With `cutAtClose`, the file is cut to what was written when the sink
// closes (a file on a disk written over in place).
std::unique_ptr<Sink> handleSink(HANDLE h, bool cutAtClose);

// Locks, `shared` with other readers or exclusively, one byte far past any file's end, which a
// save writing the file in place holds against other saves and the plug-in's own reads but no
// other program's reader; it goes with the handle. Tries for about ten seconds; false with
// the reason in `error` when not had. A file system without locks keeps nobody out: true.
bool lockAgainstSaves(HANDLE h, bool shared, DWORD& error);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The system's text for an error code, without the line break it ends with; "error <code>"
// when the system has none.
std::string errorText(DWORD code);

}  // namespace tb::platform::win32
