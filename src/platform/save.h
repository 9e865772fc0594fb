// Writing a file so that a failure never costs the file that was there.
#pragma once
#include <functional>
#include <string>

#include "platform/bytes.h"
#include "platform/failure.h"
#include "platform/save_steps.h"

namespace tb::platform {

// Follows the links of a path that a script names for a file to write, create or open, into
// `target`. LinkRefused for a link that is not to be followed (another user's, in a shared
// folder); the system's reason for one that cannot be followed.
Failure followScriptPath(const char* path, std::string& target);

// Writes what `produce` puts into the sink it is given as the file at `path`, links followed.
// The whole new file is made beside the target and renamed over it. Where that would change
// what the target is (a second link, another owner) or cannot be done (the folder takes no
// new file, the rename is refused), the target is written over in place from a complete copy
// made first, beside it or in the private temporary folder; that write goes to the file that
// was checked, never to one put at its name since. A device or a pipe is written directly, a
// named pipe only while a program reads it.
// None when the file was written; else why not: PartWritten (the detail names the complete
// copy) when the target was left part-written, LinkRefused for a link that is not to be
// followed, SharedLink for a file (a pipe, a device) planted in a shared folder, NoReader for a
// named pipe that no program reads, NoNewFiles for a folder that makes no files, Produced when
// `produce` itself answered false with its sink unbroken, and the system's reason for the rest.
Failure saveFile(const char* path, const std::function<bool(Sink&)>& produce);

// The complete new file of a save of `target` (links followed) that was cut short while it
// wrote the file in place, beside it or in the system's temporary folder, a plain file of this
// user's; "" when there is none. Asked while the caller holds the target open (a source of
// it): a save writing it in place holds it until its copy is gone, so one under way is not
// taken for one that was cut short.
std::string unfinishedSave(const std::string& target);

// Whether a save waits for its file and the folder's entry to reach the disk before it counts as
// done: on, unless TABULON_FLUSH is "0" when the library loads. Tests may change it.
bool durableSaves();
void setDurableSaves(bool on);

}  // namespace tb::platform
