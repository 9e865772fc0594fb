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
// beside its target), ending in the path separator: made on first use, fresh and private to
// this user, and removed with its files by stop(). "" with the reason in `error` when none can
// be had safely.
std::string privateFolder(std::string& error);

}  // namespace tb::platform
