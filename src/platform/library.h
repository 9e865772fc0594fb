// Loading a plug-in library, for the stand-in host.
#pragma once
#include <string>

namespace tb::platform {

// null with a message in `error` on failure.
void* openLibrary(const char* path, std::string& error);
void* librarySymbol(void* library, const char* name);
// The folder of the running executable, ending in the path separator.
std::string executableDirectory();

}  // namespace tb::platform
