// The picture folders of host processes as the plug-in's load sweeps them: the folder of a
// killed process goes, and so do left-over ones named with the ids of live processes; a live
// process's folder stays with its files, and so do the folders a user named alike (no marker,
// another folder's marker, a name of another form) and what a link in a left-over folder
// leads to. Each helper, a process the host started, has a folder of its own.
// All of it in a temporary folder of its own (TMP and TEMP), which the helpers inherit.
//   store_sweep PLUGIN.dll          the test
//   store_sweep PLUGIN.dll --hold   a helper: opens a workbook with a picture, so that its
//                                   folder holds a file, says "ready" and waits for its input
//                                   to end
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/private_folder.h"
#include "plugin_host.h"

namespace {

using namespace plugin_host;

bool exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The folders tabulon-* in `base` (which ends with '\').
std::set<std::string> stores(const std::string& base) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((base + "tabulon-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) names.insert(base + found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// Its folder holds the opened workbook's picture.
int hold(const char* plugin) {
  if (!load(plugin)) return 2;
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string book = std::string(temp) + "book-" + std::to_string(GetTickCount()) + ".xls";
  const std::string picture = book + ".bmp";
  // One white pixel: file header, information header, one row padded to four bytes.
  const char bmp[] =
      "BM\x3A\0\0\0\0\0\0\0\x36\0\0\0"
      "\x28\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\x18\0\0\0\0\0\x04\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
      "\xFF\xFF\xFF\0";
  write(picture, std::string(bmp, sizeof bmp - 1));
  const bool opened = open(book) == "1" &&
                      run(23, {picture, "1", "1", "2", "2", "1", "ret"}) == "1" &&
                      save(book) == "1" && open(book) == "1" && variables["images"] == "1";
  DeleteFileA(picture.c_str());
  DeleteFileA(book.c_str());
  printf("%s\n", opened ? "ready" : "no picture");
  fflush(stdout);
  if (!opened) return 1;
  char c;
  DWORD n = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n > 0) {
  }
  return 0;
}

// A helper process, started and ready: its input to end it, or to kill it.
struct Helper {
  PROCESS_INFORMATION process{};
  HANDLE input = nullptr;

  bool start(const char* self, const char* plugin) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    if (!CreatePipe(&inRead, &inWrite, &inherit, 0) ||
        !CreatePipe(&outRead, &outWrite, &inherit, 0))
      return false;
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::string line = std::string("\"") + self + "\" \"" + plugin + "\" --hold";
    const bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    input = inWrite;
    std::string said;
    char c;
    DWORD n = 0;
    while (started && ReadFile(outRead, &c, 1, &n, nullptr) && n > 0 && c != '\n') said += c;
    CloseHandle(outRead);
    return started && said.compare(0, 5, "ready") == 0;
  }
  void end(bool kill) {
    if (kill) TerminateProcess(process.hProcess, 9);
    CloseHandle(input);
    WaitForSingleObject(process.hProcess, 60000);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
  }
};

void check(bool ok, const char* what) {
  if (ok) return;
  printf("FAIL %s\n", what);
  ++failures;
}

// The one folder in `after` that is not in `before`, or "".
std::string added(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::string found;
  for (const std::string& name : after)
    if (!before.count(name)) {
      if (!found.empty()) return "";
      found = name;
    }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[2], "--hold") == 0) return hold(argv[1]);
  if (argc != 2) {
    fprintf(stderr, "usage: store_sweep PLUGIN.dll\n");
    return 2;
  }
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  const std::string base = std::string(temp) + "tb-sweep-" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(base.c_str(), nullptr);
  SetEnvironmentVariableA("TMP", base.c_str());
  SetEnvironmentVariableA("TEMP", base.c_str());
  const std::string dir = base + "\\";

  Helper live, killed;
  if (!live.start(argv[0], argv[1])) {
    printf("FAIL the live helper does not get ready\n");
    return 1;
  }
  const std::string liveStore = added({}, stores(dir));
  if (!killed.start(argv[0], argv[1])) {
    printf("FAIL the killed helper does not get ready\n");
    return 1;
  }
  const std::string killedStore = added({liveStore}, stores(dir));
  killed.end(true);
  check(!liveStore.empty() && exists(liveStore + "\\AdImage1"), "the live helper's picture");
  check(!killedStore.empty() && exists(killedStore + "\\AdImage1"),
        "the killed helper's picture before the sweep");

  check(liveStore != killedStore, "the two helpers share a folder");

  // Left by processes whose ids live processes have now, as Wine and Windows hand them out
  // again: this one's and the live helper's; one of them with a link to a folder outside.
  const std::string thisLeaf = "tabulon-" + std::to_string(GetCurrentProcessId()) + "-0000beef",
                    liveLeaf = "tabulon-" + std::to_string(live.process.dwProcessId) + "-0000cafe";
  const std::string planted = dir + thisLeaf, plantedToo = dir + liveLeaf,
                    outside = dir + "outside";
  auto marked = [&](const std::string& folder, const std::string& says) {
    CreateDirectoryA(folder.c_str(), nullptr);
    write(folder + "\\" + tb::platform::kPrivateFolderMarker,
          tb::platform::privateFolderMarkerText(says));
  };
  marked(planted, thisLeaf);
  marked(plantedToo, liveLeaf);
  CreateDirectoryA(outside.c_str(), nullptr);
  write(plantedToo + "\\AdImage3", "left over");
  write(planted + "\\AdImage1", "left over");
  write(outside + "\\kept.txt", "kept");
  const std::string link = planted + "\\link";
  const bool linked =
      CreateSymbolicLinkA(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
      (GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!linked) printf("skipped: a link in a left-over folder (no links here)\n");
  // A user's folders: names of another form, one of this form with no marker, one whose
  // marker is another folder's (a copy).
  const std::string users[] = {dir + "tabulon-notes", dir + "tabulon-2023-12", dir + "tabulon-1-0",
                               dir + "tabulon-1-0000f00d", dir + "tabulon-2-0000d00d"};
  for (const std::string& folder : users) CreateDirectoryA(folder.c_str(), nullptr);
  write(users[1] + "\\" + tb::platform::kPrivateFolderMarker,
        tb::platform::privateFolderMarkerText("tabulon-2023-12"));
  write(users[4] + "\\" + tb::platform::kPrivateFolderMarker,
        tb::platform::privateFolderMarkerText("tabulon-3-0000d00d"));
  for (const std::string& folder : users) write(folder + "\\notes.txt", "kept");

  if (!load(argv[1])) return 1;
  check(exists(liveStore + "\\AdImage1"), "the live helper's picture after the sweep");
  check(!exists(killedStore), "the killed helper's folder is left");
  check(!exists(planted), "a folder named with this process's id is left");
  check(!exists(plantedToo), "a folder named with a live process's id is left");
  for (const std::string& folder : users)
    check(exists(folder + "\\notes.txt"), ("a user's folder is swept: " + folder).c_str());
  check(exists(outside + "\\kept.txt"), "what a link led to is removed");

  live.end(false);
  check(!exists(liveStore), "the helper that ended left its folder");

  for (const std::string& folder : users) {
    DeleteFileA((folder + "\\notes.txt").c_str());
    DeleteFileA((folder + "\\" + tb::platform::kPrivateFolderMarker).c_str());
    RemoveDirectoryA(folder.c_str());
  }
  DeleteFileA((outside + "\\kept.txt").c_str());
  RemoveDirectoryA(outside.c_str());
  RemoveDirectoryA(base.c_str());
  if (failures == 0) printf("every folder swept as it should be\n");
  return failures == 0 ? 0 : 1;
}
