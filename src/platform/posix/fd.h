// File sinks and sources on a descriptor, shared by the posix side of the platform layer.
#pragma once
#include <memory>

#include "platform/bytes.h"

namespace tb::platform::posix {

// Takes over the descriptor. With `cutAtClose`, the file is cut to what was written when the
// sink closes (a regular file written over in place).
std::unique_ptr<Sink> fdSink(int fd, bool cutAtClose);

}  // namespace tb::platform::posix
