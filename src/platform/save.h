// Writing a file so that a failure never costs the file that was there.
#pragma once
#include <functional>

#include "platform/bytes.h"

namespace tb::platform {

// Writes what `produce` puts into the sink it is given as the file at `path`, links followed.
// The whole new file is made beside the target and renamed over it. Where that would change
// what the target is (a second link, another owner) or cannot be done (the folder takes no
// new file, the rename is refused), the target is written over in place from a complete copy
// made first, beside it or in the private temporary folder. A device or a pipe is written
// directly. False when the file could not be written; a message on the standard error stream
// names the copy when the target was left part-written, and a link that is not to be followed.
bool saveFile(const char* path, const std::function<bool(Sink&)>& produce);

}  // namespace tb::platform
