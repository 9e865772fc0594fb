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
// Follows a chain of symbolic links to the name it ends at (which need not exist yet) into
// `target`: the path itself when it is no link. Refused: a link in a sticky folder that
// everyone may write, owned by neither this user nor the folder's owner, which a system that
// protects such folders would not follow either.
Link followLinks(const char* path, std::string& target);
// True when this process may write the existing file at path.
bool canWrite(const char* path);
// True when a file put in the place of this one would not be it: it has another name (a second
// link), or it belongs to another user than the one saving.
bool replacingLosesIdentity(const char* path);
// The folder part of a path with its separator, "" for a bare name.
std::string folderOf(const std::string& path);
// Creates the new file `name` (links not followed) that is to take the place of `target`, with
// the target's permissions (and group) if it exists, else what a new file gets. `faithful`
// false: the target's group could not be had, and the file stays private to this user.
std::unique_ptr<Sink> createSibling(const char* target, const char* name, bool& faithful);

enum class Replaced { Done, Busy, Refused };
// Puts the file `from` in the place of `to` in one step. Busy: refused for now, because
// another process has `to` open; worth another try.
Replaced replaceFile(const char* from, const char* to);
// Gives the file `from` the new name `to` (same file system), replacing nothing: false when
// `to` exists.
bool moveToNewName(const char* from, const char* to);
void pauseMilliseconds(int ms);

}  // namespace tb::platform
