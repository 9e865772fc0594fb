// File sinks and sources on a handle, shared by the Windows side of the platform layer.
#pragma once
#include <windows.h>

#include <memory>

#include "platform/bytes.h"

namespace tb::platform::win32 {

// Takes over the handle. With `cutAtClose`, the file is cut to what was written when the sink
// closes (a file on a disk written over in place).
std::unique_ptr<Sink> handleSink(HANDLE h, bool cutAtClose);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace tb::platform::win32
