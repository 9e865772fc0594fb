// The steps a save is made of, one implementation per system (posix/save.cpp,
// win32/save.cpp); save.h puts them together, the same on every system.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/bytes.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace tb::platform {

enum class Link { Followed, Broken, Refused };
// Follows every symbolic link on the way to the name the path ends at (which need not exist
// yet) into `target`: the path itself when it holds no link. Refused: a link anywhere in the
// path, a folder's included, that stands in a sticky folder everyone may write and is owned by
// neither this user nor the folder's owner, which a system that protects such folders would
// not follow either.
Link followLinks(const char* path, std::string& target);
// The folder part of a path with its separator, "" for a bare name.
std::string folderOf(const std::string& path);

// The file a save is to write, opened once and asked about through what was opened, so that
// a write in place goes to the very file that was checked, whatever its name leads to by then.
class SaveTarget {
 public:
  virtual ~SaveTarget() = default;
  // Missing, Regular, or Other (a device, a pipe); never a folder.
  virtual PathKind kind() const = 0;
  // True when a file put in its place would not be it: it has another name (a second link),
  // or it belongs to another user than the one saving.
  virtual bool replacingLosesIdentity() const = 0;
  // Why the file is not to be written at all: SharedLink for a file of neither this user nor
  // the folder's owner in a sticky folder everyone may write (it may have been put there for
  // someone else to write into), NoReader for a pipe that no program reads; none otherwise.
  virtual Failure refusal() const { return {}; }
  // Creates the new file `name` (links not followed) that is to take the target's place, with
  // the target's permissions, group, attributes and security if it exists, else what a new file
  // gets. `faithful` false: one of them could not be had, and the file is no stand-in for the
  // target (it stays private to this user where the group is missing).
  // `readBack` reads the same file from its start, for a write in place, whatever takes its
  // name meanwhile; null where the system offers none, and the file is read by its name.
  virtual std::unique_ptr<Sink> createSibling(const char* name, bool& faithful,
                                              std::unique_ptr<Source>& readBack) const = 0;
  // A sink on the target itself, written from its start and cut at close to what was written
  // (a device or a pipe is just written): the file that was checked, and never another that
  // has taken its name since; a missing target is made new, no link followed. Null, with the
  // reason in lastSystemFailure(), when that cannot be had. Once only.
  virtual std::unique_ptr<Sink> writeInPlace() = 0;
};
// The file at `path` (links already followed), which need not exist. Null, with the reason in
// lastSystemFailure(), for a folder, a file this process may not write, and a name that has become
// a link since it was followed.
std::unique_ptr<SaveTarget> openSaveTarget(const char* path);

enum class Replaced { Done, Busy, Refused };
// Puts the file `from` in the place of `to` in one step. Busy: refused for now, because
// another process has `to` open; worth another try.
Replaced replaceFile(const char* from, const char* to);
// Gives the file `from` the new name `to` (same file system), replacing nothing: false when
// `to` exists.
bool moveToNewName(const char* from, const char* to);
void pauseMilliseconds(int ms);
// True when the last failure to make a file said that no new name can be made in that folder
// (no leave, a read-only disk, a name too long), as opposed to a full disk or a broken one.
bool lastErrorRefusesNewName();
// Waits until the folder's entries (a rename in it) are on the disk; false, with the reason in
// lastSystemFailure(), when they could not be written.
bool syncFolder(const std::string& folder);
// Removes the files in `folder` whose names `ours` accepts that are this user's, untouched for
// more than `olderThanSeconds` and held by no process: what saves that were killed left.
void removeLeftovers(const std::string& folder, const std::function<bool(const char*)>& ours,
                     int olderThanSeconds);
// The same for the one file `name` in `folder`, whatever its age, without listing the folder.
void removeLeftover(const std::string& folder, const std::string& name);
// True when the path names, itself and no link, a plain file of this user's.
bool ownPlainFile(const char* path);
// The path from the root, its folder's links and its "." and ".." resolved where the folder
// exists: one text for the file however a script names it.
std::string absolutePath(const std::string& path);

}  // namespace tb::platform
