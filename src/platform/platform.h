// Every operating-system service the plug-in and the stand-in host use. Each function has one
// implementation per system, in posix/ and win32/ beside this header; nothing else in the
// tree includes an OS header.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "platform/bytes.h"

namespace tb::platform {

// The system's folder for temporary files ($TMPDIR or /tmp; GetTempPathA), ending in the path
// separator.
std::string systemTempDirectory();

// This process's private folder for temporary files (the pictures of opened workbooks, a
// save's copy that cannot be made beside its target), ending in the path separator: made on
// first use, fresh and private to this user, and removed with its files when the library is
// unloaded. "" with the reason in `error` when none can be had safely.
std::string privateFolder(std::string& error);
// Removes the folder and what it holds now; the next privateFolder() makes a new one.
void closePrivateFolder();
// Removes the private folders that processes which have ended left behind.
void sweepPrivateFolders();
// The system's text for the error of the last call that failed on this thread (errno,
// GetLastError), for messages that name a cause such as a full disk.
std::string lastErrorText();

// True when the path names an existing file or directory; "*" and "?" match as wildcards.
bool fileExists(const char* path);

// Size in bytes (low 32 bits) of the first file the path, wildcards allowed, names; 0 if none.
uint32_t fileSize(const char* path);

// Removes a file; false when it could not be removed.
bool deleteFile(const char* path);

// Screen resolution in pixels per inch, always a positive whole number.
int screenDpiX();
int screenDpiY();

// Memory for the texts handed to the host by nbInitPlugIn.
char* hostTextAlloc(size_t bytes);
void hostTextFree(char* block);

// Releases a block the host handed over through its variable callback.
void hostVariableFree(char* block);

// Zeroed memory for the cell grid, which can reach 64 MiB: large blocks come straight from the
// system, in huge pages where it offers them, so that making the grid costs a few page faults
// rather than thousands. A block goes back through releaseZeroed with the same size.
void* allocateZeroed(size_t bytes);
void releaseZeroed(void* block, size_t bytes);

// Loading a plug-in library, for the stand-in host. null with a message in `error` on failure.
void* openLibrary(const char* path, std::string& error);
void* librarySymbol(void* library, const char* name);
// The folder of the running executable, ending in the path separator.
std::string executableDirectory();

// The steps a save is made of (save.h puts them together, the same on every system).

enum class PathKind { Missing, Regular, Directory, Other };
// What the path names once symbolic links are followed; Other is a device, a pipe and such.
PathKind pathKind(const char* path);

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
  // Creates the new file `name` (links not followed) that is to take the target's place, with
  // the target's permissions (and group) if it exists, else what a new file gets. `faithful`
  // false: the target's group could not be had, and the file stays private to this user.
  // `readBack` reads the same file from its start, for a write in place, whatever takes its
  // name meanwhile; null where the system offers none, and the file is read by its name.
  virtual std::unique_ptr<Sink> createSibling(const char* name, bool& faithful,
                                              std::unique_ptr<Source>& readBack) const = 0;
  // A sink on the target itself, written from its start and cut at close to what was written
  // (a device or a pipe is just written): the file that was checked, and never another that
  // has taken its name since; a missing target is made new, no link followed. Null, with the
  // reason in lastErrorText(), when that cannot be had. Once only.
  virtual std::unique_ptr<Sink> writeInPlace() = 0;
};
// The file at `path` (links already followed), which need not exist. Null, with the reason in
// lastErrorText(), for a folder, a file this process may not write, and a name that has become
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

}  // namespace tb::platform
