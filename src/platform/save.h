// Writing a file so that a failure never costs the file that was there.
#pragma once
#include <functional>
#include <string>

#include "platform/bytes.h"
#include "platform/save_steps.h"

namespace tb::platform {

// Follows the links of a path that a script names for a file to write, create or open, into
// `target`. Refused also says so on the standard error stream; Broken leaves the system's
// reason in lastErrorText().
Link followScriptPath(const char* path, std::string& target);

// Writes what `produce` puts into the sink it is given as the file at `path`, links followed.
// The whole new file is made beside the target and renamed over it. Where that would change
// what the target is (a second link, another owner) or cannot be done (the folder takes no
// new file, the rename is refused), the target is written over in place from a complete copy
// made first, beside it or in the private temporary folder; that write goes to the file that
// was checked, never to one put at its name since. A device or a pipe is written directly.
// False when the file could not be written; a message on the standard error stream names the
// copy when the target was left part-written, and a link that is not to be followed. Any
// other failure leaves the system's reason in `failure` for the caller's message, but for one
// of `produce` itself (false, with its sink unbroken), which has told its own.
bool saveFile(const char* path, const std::function<bool(Sink&)>& produce, std::string& failure);

// Says on the standard error stream when a save of `target` (links followed; `name` as the
// script gave it) was cut short while it wrote the file in place, and where its new file is.
void tellUnfinishedSave(const char* name, const std::string& target);

// Whether a save waits for its file and the folder's entry to reach the disk before it counts as
// done: on, unless TABULON_FLUSH is "0" when the library loads. Tests may change it.
bool durableSaves();
void setDurableSaves(bool on);

}  // namespace tb::platform
