// Saves through the plug-in as a host does, in the situations a Windows desktop offers: a new
// file, an existing one, a second link, a full path at the length limit, and a target that a
// reader holds open, as virus scanners, indexers and a second host do, sharing deletion or not.
// Each checks the result, the contents and that nothing stray is left in the folder.
//   save_while_open PLUGIN.dll
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_host.h"

using namespace plugin_host;

namespace {
// A save writing the file in place, as the plug-in does: locked, written after a while.
struct InPlace {
  HANDLE h;
  const std::string* bytes;
};
DWORD WINAPI writeInPlaceLater(void* arg) {
  auto* w = static_cast<InPlace*>(arg);
  Sleep(300);
  DWORD done = 0;
  WriteFile(w->h, w->bytes->data(), static_cast<DWORD>(w->bytes->size()), &done, nullptr);
  SetEndOfFile(w->h);
  CloseHandle(w->h);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  const std::string folder = start(argc, argv, "save_while_open", "tb-save-");
  if (folder.empty()) return 2;
  const std::string target = folder + "\\book.xls";
  if (open(target) != "1") {
    printf("FAIL the new workbook does not open\n");
    return 1;
  }
  const std::string old = "old, and longer than the new file: " + std::string(1000, 'x');

  check(save(target) == "1", "new file", "result");
  const std::string fresh = contents(target);
  check(fresh.size() > 100 && fresh.compare(0, 2, "\x09\x02") == 0, "new file", "contents");
  write(target, old);
  uint64_t before = fileIndex(target);
  check(save(target) == "1" && contents(target) == fresh, "existing file", "result or contents");
  check(fileIndex(target) != before, "existing file", "not replaced by the new file");

  const std::string second = folder + "\\second name.xls";
  write(target, old);
  if (CreateHardLinkA(second.c_str(), target.c_str(), nullptr)) {
    before = fileIndex(target);
    check(save(target) == "1", "second link", "result");
    check(fileIndex(target) == before, "second link", "not written in place");
    check(contents(second) == fresh, "second link", "the other name keeps the old contents");
    DeleteFileA(second.c_str());
  } else {
    printf("skipped: second link (no hard links here)\n");
  }

  // The longest full path the system takes, whose name is too long for a sibling of the form
  // name.XXXXXX.
  std::string longest = folder + "\\";
  longest += std::string(MAX_PATH - 1 - longest.size() - 4, 'n') + ".xls";
  check(save(longest) == "1" && contents(longest) == fresh, "full path of 259 characters",
        "result or contents");
  write(longest, old);
  check(save(longest) == "1" && contents(longest) == fresh, "existing file at 259 characters",
        "result or contents");
  DeleteFileA(longest.c_str());

  // Past the length limit, in folders that only the wide calls reach, new and over itself.
  std::string deep = folder;
  std::vector<std::wstring> made;
  for (char c : {'a', 'b', 'c'}) {
    deep += "\\" + std::string(100, c);
    made.push_back(L"\\\\?\\" + std::wstring(deep.begin(), deep.end()));
    CreateDirectoryW(made.back().c_str(), nullptr);
  }
  const std::string distant = deep + "\\book.xls";
  const std::wstring distantWide = L"\\\\?\\" + std::wstring(distant.begin(), distant.end());
  const auto distantContents = [&] {
    HANDLE h = CreateFileW(distantWide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    std::string bytes;
    char block[65536];
    DWORD n = 0;
    while (h != INVALID_HANDLE_VALUE && ReadFile(h, block, sizeof block, &n, nullptr) && n > 0)
      bytes.append(block, n);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return bytes;
  };
  check(save(distant) == "1" && distantContents() == fresh, "a full path past 260 characters",
        "result or contents");
  check(save(distant) == "1" && distantContents() == fresh, "an existing file past 260 characters",
        "result or contents");
  DeleteFileW(distantWide.c_str());
  for (auto f = made.rbegin(); f != made.rend(); ++f) RemoveDirectoryW(f->c_str());

  // A reader that shares deletion, as the plug-in's own reads do: the old file is moved aside
  // under it, and it goes on reading all of the old file.
  write(target, old);
  HANDLE reader = CreateFileA(target.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  check(reader != INVALID_HANDLE_VALUE, "open sharing deletion", "the reader cannot open it");
  before = fileIndex(target);
  check(save(target) == "1", "open sharing deletion", "result");
  std::string read(old.size() + 1, '\0');
  DWORD got = 0;
  ReadFile(reader, read.data(), static_cast<DWORD>(read.size()), &got, nullptr);
  check(read.substr(0, got) == old, "open sharing deletion", "what the reader reads");
  CloseHandle(reader);
  check(contents(target) == fresh, "open sharing deletion", "contents");
  check(fileIndex(target) != before, "open sharing deletion", "not replaced by the new file");

  // One that shares writing but not deletion: written in place, the file would tear under it.
  write(target, old);
  reader = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, 0, nullptr);
  check(save(target) == "-1", "open in another process", "result");
  CloseHandle(reader);
  check(contents(target) == old, "open in another process", "contents");

  // One that lets nobody write: the save fails and the file stays as it was.
  write(target, old);
  reader = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  check(save(target) == "-1", "held by a reader that shares no writing", "result");
  CloseHandle(reader);
  check(contents(target) == old, "held by a reader that shares no writing", "contents");

  // An open while a save writes the file in place, which holds it locked as this writer does,
  // waits for the whole new file rather than reading a part of each.
  write(target, old);
  InPlace writer{CreateFileA(target.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr),
                 &fresh};
  OVERLAPPED pastTheEnd{};
  pastTheEnd.Offset = 0xFFFFFFFEu;
  pastTheEnd.OffsetHigh = 0x7FFFFFFFu;
  check(LockFileEx(writer.h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &pastTheEnd) != 0,
        "open while written in place", "the writer's lock");
  HANDLE thread = CreateThread(nullptr, 0, writeInPlaceLater, &writer, 0, nullptr);
  check(open(target) == "1", "open while written in place", "result");
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);

  check(entries(folder) == 1, "every situation", "files left behind in the folder");
  DeleteFileA(target.c_str());
  RemoveDirectoryA(folder.c_str());
  if (failures == 0) printf("every save situation passed\n");
  return failures == 0 ? 0 : 1;
}
