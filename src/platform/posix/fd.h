// File sinks and sources on a descriptor, shared by the posix side of the platform layer.
#pragma once
#include <memory>

#include "platform/bytes.h"

namespace tb::platform::posix {

// Takes over the descriptor. With `cutAtClose`, the file is cut to what was written when the
// sink closes (a regular file written over in place).
std::unique_ptr<Sink> fdSink(int fd, bool cutAtClose);

// A save writing a file in place holds it this long at most, and another waits as long.
constexpr int kLockWaitMs = 10000;
constexpr int kLockPollMs = 50;
// Locks the whole file, `shared` with other readers or exclusively, until every descriptor of
// its opening is closed, trying for up to `waitMs`; false (EBUSY when it stayed held) when not
// had. Where the file system has no locks, nobody else gets one either: true.
bool lockFile(int fd, bool shared, int waitMs);

}  // namespace tb::platform::posix
