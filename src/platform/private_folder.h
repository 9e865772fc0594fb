// This process's private folder for temporary files, and the start and stop of the platform
// layer, whose only process-wide state it is. One implementation per system
// (posix/private_folder.cpp, win32/private_folder.cpp).
#pragma once
#include <string>

namespace tb::platform {

// Starts the platform layer: removes the private folders that processes which have ended left
// behind. The entry points call it once, when the library is loaded.
void start();
// Stops it: removes this process's private folder and what it holds now; the next
// privateFolder() makes a new one. The entry points call it when the library is unloaded;
// tests call it to begin again under another temporary folder.
void stop();

// The private folder (the pictures of opened workbooks, a save's copy that cannot be made
// beside its target), ending in the path separator and absolute: made on first use, fresh and
// private to this user, and removed with its files by stop(). A process forked from the
// folder's owner gets a folder of its own, holding a copy of its parent's files, and leaves
// its parent's alone; one whose folder was removed under it (a cleaner of temporary files)
// gets a new, empty one. "" with the reason in `error` when none can be had safely.
std::string privateFolder(std::string& error);

// The name of the file each private folder holds from its making until its removal, and
// what it says: the sweep removes only a folder that holds it, saying this with its own name.
constexpr char kPrivateFolderMarker[] = "owner";
inline std::string privateFolderMarkerText(const std::string& folderName) {
  return "the private folder " + folderName + " of a Tabulon plug-in\n";
}

}  // namespace tb::platform
