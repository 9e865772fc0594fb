#include "platform/save.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/save_steps.h"
#include "platform/win32/handle.h"
#include "platform/win32/long_path.h"

namespace tb::platform {

namespace {
using win32::kShareAll;

// A handle for asking about what the path names, links followed; folders included.
HANDLE openForQuery(const char* path) {
  return CreateFileW(win32::widePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Looked up at run time: systems before Vista lack it, and the DLL must still load there.
using FinalPathName = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
FinalPathName finalPathName() {
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  return kernel ? reinterpret_cast<FinalPathName>(
                      reinterpret_cast<void*>(GetProcAddress(kernel, "GetFinalPathNameByHandleW")))
                : nullptr;
}

bool isMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// One piece of what the process's token says, as its bytes.
std::vector<BYTE> tokenPart(HANDLE token, TOKEN_INFORMATION_CLASS part) {
  DWORD n = 0;
  GetTokenInformation(token, part, nullptr, 0, &n);
  std::vector<BYTE> bytes(n);
  if (n == 0 || !GetTokenInformation(token, part, bytes.data(), n, &n)) bytes.clear();
  return bytes;
}

// A file's owner, group and access list, as it had them when they were read.
class Security {
 public:
  static constexpr SECURITY_INFORMATION kParts =
      OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
  Security() = default;
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  ~Security() { LocalFree(descriptor_); }
  // False when they cannot be read (no leave to).
  bool read(HANDLE file) {
    LocalFree(descriptor_);
    descriptor_ = nullptr;
    owner_ = nullptr;
    return GetSecurityInfo(file, SE_FILE_OBJECT, kParts, &owner_, nullptr, nullptr, nullptr,
                           &descriptor_) == ERROR_SUCCESS;
  }
  bool known() const { return descriptor_ != nullptr; }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }
  PSID owner() const { return owner_; }
  // The three as one text, in which two descriptors that grant the same are alike.
  std::wstring text() const {
    LPWSTR text = nullptr;
    if (!descriptor_ || !ConvertSecurityDescriptorToStringSecurityDescriptorW(
                            descriptor_, SDDL_REVISION_1, kParts, &text, nullptr))
      return L"";
    std::wstring copy = text;
    LocalFree(text);
    return copy;
  }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  PSID owner_ = nullptr;
};

// True when the owner is neither this user nor what this user's new files get as owner (an
// administrators' group, for an administrator). When either cannot be told, false.
bool ownedByAnother(PSID owner) {
  bool another = false;
  HANDLE token;
  if (owner && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    std::vector<BYTE> user = tokenPart(token, TokenUser);
    std::vector<BYTE> newOwner = tokenPart(token, TokenOwner);
    if (!user.empty() && !newOwner.empty())
      another = !EqualSid(owner, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) &&
                !EqualSid(owner, reinterpret_cast<TOKEN_OWNER*>(newOwner.data())->Owner);
    CloseHandle(token);
  }
  return another;
}
}  // namespace

PathKind pathKind(const char* path) {
  DWORD attributes = GetFileAttributesW(win32::widePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return isMissing(GetLastError()) ? PathKind::Missing : PathKind::Other;
  // Devices such as NUL or CON, and pipes, are no files on a disk; what cannot even be opened
  // for a question is no file to replace either.
  HANDLE h = openForQuery(path);
  if (h == INVALID_HANDLE_VALUE) return PathKind::Other;
  bool onDisk = GetFileType(h) == FILE_TYPE_DISK;
  BY_HANDLE_FILE_INFORMATION info;
  // The attributes of what a link leads to, not of the link.
  if (onDisk && GetFileInformationByHandle(h, &info)) attributes = info.dwFileAttributes;
  CloseHandle(h);
  if (!onDisk) return PathKind::Other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Directory : PathKind::Regular;
}

Link followLinks(const char* path, std::string& target) {
  DWORD attributes = GetFileAttributesW(win32::widePath(path).c_str());
  target = path;
  // No folder here lets one user plant links for another, so every link is followed.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Link::Followed;
  // A link: the system follows the whole chain when it opens the file. One that leads
  // nowhere has no name to give.
  FinalPathName lookUp = finalPathName();
  if (!lookUp) return Link::Followed;  // no links to files before Vista, only folder junctions
  HANDLE h = openForQuery(path);
  if (h == INVALID_HANDLE_VALUE) return Link::Broken;
  // As long as a path of the wide calls may be.
  std::wstring buffer(32768, L'\0');
  DWORD n = lookUp(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  CloseHandle(h);
  if (n == 0 || n >= buffer.size()) return Link::Broken;
  buffer.resize(n);
  target = win32::toAnsi(buffer);
  // The final name comes as \\?\C:\..., which the C run-time's functions do not all take.
  if (target.rfind("\\\\?\\UNC\\", 0) == 0)
    target = "\\\\" + target.substr(8);
  else if (target.rfind("\\\\?\\", 0) == 0)
    target = target.substr(4);
  return Link::Followed;
}

std::string folderOf(const std::string& path) {
  size_t end = path.find_last_of("\\/:");
  return end == std::string::npos ? "" : path.substr(0, end + 1);
}

namespace {
bool sameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The target is let go as soon as it has been asked about: a file held open here could not be
// replaced, and would turn away other programs that share no writing. A write in place opens
// it again and goes on only if that is the file that was asked about.
class WinTarget final : public SaveTarget {
 public:
  WinTarget(std::string path, PathKind kind) : path_(std::move(path)), kind_(kind) {}
  PathKind kind() const override { return kind_; }
  bool replacingLosesIdentity() const override { return loses_; }
  std::unique_ptr<Sink> createSibling(const char* name, bool& faithful,
                                      std::unique_ptr<Source>& readBack) const override {
    // Held open without leave to delete it, no other process can rename it while it is made;
    // once it is made, it is read back by its name.
    readBack.reset();
    const bool existing = kind_ == PathKind::Regular;
    // Hidden or system files stay so once replaced; read-only ones never get this far.
    DWORD keep = existing
                     ? attributes_ & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)
                     : 0;
    if (keep == 0) keep = FILE_ATTRIBUTE_NORMAL;
    // CREATE_NEW fails on an existing name, so the file is ours alone, with every access it
    // asks for.
    const DWORD access = GENERIC_WRITE | (existing ? READ_CONTROL | WRITE_DAC | WRITE_OWNER : 0);
    HANDLE h = CreateFileW(win32::widePath(name).c_str(), access, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, keep, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    faithful = !existing || carrySecurity(h);
    return win32::handleSink(h, false);
  }
  std::unique_ptr<Sink> writeInPlace() override {
    if (kind_ == PathKind::Other) return systemFileSink(path_.c_str(), Create::Replace);
    if (kind_ == PathKind::Missing) {
      HANDLE h = CreateFileW(win32::widePath(path_.c_str()).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
      return h == INVALID_HANDLE_VALUE ? nullptr : win32::handleSink(h, false);
    }
    // Others who have the file open keep it open, as with any writer that is no rename. A link
    // at the name is opened as itself, and so is never the file that was asked about.
    HANDLE h = CreateFileW(win32::widePath(path_.c_str()).c_str(), GENERIC_WRITE, kShareAll,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    BY_HANDLE_FILE_INFORMATION now;
    DWORD error = ERROR_FILE_INVALID;
    // Two saves writing one file in place at once would leave rows of each, and an open while
    // it is written would read rows of both files. Held past the sink's close, until the copy
    // it was written from is gone.
    bool ok = GetFileInformationByHandle(h, &now) && sameFile(now, identity_) &&
              win32::lockAgainstSaves(h, false, error);
    if (ok && !DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &held_, 0, FALSE,
                               DUPLICATE_SAME_ACCESS)) {
      error = GetLastError();
      held_ = INVALID_HANDLE_VALUE;
      ok = false;
    }
    if (!ok) {
      CloseHandle(h);
      SetLastError(error);
      return nullptr;
    }
    return win32::handleSink(h, true);
  }
  ~WinTarget() override {
    if (held_ != INVALID_HANDLE_VALUE) CloseHandle(held_);
  }

  DWORD attributes_ = 0;
  bool loses_ = false;
  BY_HANDLE_FILE_INFORMATION identity_{};
  Security security_;

 private:
  // Gives the new file the target's owner, group and access list, which it would otherwise take
  // from the folder: an access list of the target's own would be lost. Only where they differ,
  // so that a target with what the folder gives (the common case, and most files under Wine,
  // which makes them up from the file's permissions) costs a read and no change. False when
  // they are not known or the new file does not take them: the target is then written in place.
  bool carrySecurity(HANDLE made) const {
    Security now;
    if (!security_.known() || !now.read(made)) return false;
    const std::wstring wanted = security_.text();
    if (!wanted.empty() && now.text() == wanted) return true;
    // Copied as they stand, the entries the folder passed on and the list's protection from
    // it included: the new file stands in the same folder.
    return SetKernelObjectSecurity(made, Security::kParts, security_.descriptor()) &&
           now.read(made) && !wanted.empty() && now.text() == wanted;
  }
  std::string path_;
  PathKind kind_;
  HANDLE held_ = INVALID_HANDLE_VALUE;  // the target written in place, locked
};
}  // namespace

std::unique_ptr<SaveTarget> openSaveTarget(const char* path) {
  const PathKind kind = pathKind(path);
  auto target = std::make_unique<WinTarget>(path, kind);
  if (kind == PathKind::Directory) {
    SetLastError(ERROR_DIRECTORY);
    return nullptr;
  }
  if (kind != PathKind::Regular) return target;
  target->attributes_ = GetFileAttributesW(win32::widePath(path).c_str());
  // The flag alone refuses writing, whatever access the account has.
  if (target->attributes_ & FILE_ATTRIBUTE_READONLY) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  HANDLE h = CreateFileW(win32::widePath(path).c_str(), GENERIC_WRITE | READ_CONTROL, kShareAll,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  // Without leave to read the owner, the owner counts as this user; a new file cannot then be
  // given what the target has, and it is written in place.
  if (h == INVALID_HANDLE_VALUE)
    h = CreateFileW(win32::widePath(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                    0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  BY_HANDLE_FILE_INFORMATION& info = target->identity_;
  const bool known = GetFileInformationByHandle(h, &info) != 0;
  target->security_.read(h);
  target->loses_ = (known && info.nNumberOfLinks > 1) || ownedByAnother(target->security_.owner());
  CloseHandle(h);
  if (!known) return nullptr;
  return target;
}

namespace {
// A name of ours beside `path` that nothing has yet, marked as the save marks its new files, so
// that one left behind is swept with them.
std::string asideName(const std::string& path) {
  static unsigned counter = 0;
  const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16) ^ (++counter * 2654435761u);
  std::string name = folderOf(path) + ".~tb";
  for (int k = 0; k < 6; ++k, seed /= 36) name += digits[seed % 36];
  return name;
}

bool busy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}
}  // namespace

Replaced replaceFile(const char* from, const char* to) {
  const DWORD through = durableSaves() ? MOVEFILE_WRITE_THROUGH : 0;
  if (MoveFileExW(win32::widePath(from).c_str(), win32::widePath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | through))
    return Replaced::Done;
  DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED) return busy(error) ? Replaced::Busy : Replaced::Refused;
  // A reader that shares deletion keeps the target from being replaced, not from being moved:
  // the old file goes aside (the reader goes on reading all of it), the new one in, the old one
  // away once the reader lets go.
  std::string aside;
  bool moved = false;
  for (int k = 0; k < 16 && !moved; ++k) {
    aside = asideName(to);
    moved = MoveFileExW(win32::widePath(to).c_str(), win32::widePath(aside).c_str(), through) != 0;
    error = GetLastError();
    if (!moved && error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) break;
  }
  if (!moved) return busy(error) ? Replaced::Busy : Replaced::Refused;
  if (!MoveFileExW(win32::widePath(from).c_str(), win32::widePath(to).c_str(), through)) {
    error = GetLastError();
    MoveFileExW(win32::widePath(aside).c_str(), win32::widePath(to).c_str(), through);
    SetLastError(error);
    return busy(error) ? Replaced::Busy : Replaced::Refused;
  }
  DeleteFileW(win32::widePath(aside.c_str()).c_str());
  return Replaced::Done;
}

bool lastErrorRefusesNewName() {
  const DWORD error = GetLastError();
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT ||
         error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_INVALID_NAME;
}

bool syncFolder(const std::string& folder) {
  (void)folder;  // the rename itself went through to the disk
  return true;
}

namespace {
uint64_t ticks(const FILETIME& t) {
  return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Removes the file at `path` when it is a plain file of this user's, last written before
// `before`, and held by no process.
void removeIfLeft(const std::string& path, DWORD attributes, const FILETIME& written,
                  uint64_t before) {
  if (ticks(written) > before ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return;
  // Opened sharing nothing: a save that still runs holds its new file open, and then this
  // fails.
  HANDLE h = CreateFileW(win32::widePath(path.c_str()).c_str(), READ_CONTROL, 0, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  Security security;
  security.read(h);
  const bool mine = !ownedByAnother(security.owner());
  CloseHandle(h);
  if (mine) DeleteFileW(win32::widePath(path.c_str()).c_str());
}
}  // namespace

void removeLeftovers(const std::string& folder, const std::function<bool(const char*)>& ours,
                     int olderThanSeconds) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(win32::widePath(folder + ".~tb*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  FILETIME nowTime;
  GetSystemTimeAsFileTime(&nowTime);
  const uint64_t before =
      olderThanSeconds < 0 ? UINT64_MAX
                           : ticks(nowTime) - static_cast<uint64_t>(olderThanSeconds) * 10000000u;
  do {
    const std::string name = win32::toAnsi(found.cFileName);
    if (ours(name.c_str()))
      removeIfLeft(folder + name, found.dwFileAttributes, found.ftLastWriteTime, before);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

void removeLeftover(const std::string& folder, const std::string& name) {
  const std::string path = folder + name;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(win32::widePath(path).c_str(), GetFileExInfoStandard, &data))
    removeIfLeft(path, data.dwFileAttributes, data.ftLastWriteTime, UINT64_MAX);
}

bool ownPlainFile(const char* path) {
  const DWORD attributes = GetFileAttributesW(win32::widePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  HANDLE h = CreateFileW(win32::widePath(path).c_str(), READ_CONTROL, kShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  Security security;
  security.read(h);
  const bool mine = GetFileType(h) == FILE_TYPE_DISK && !ownedByAnother(security.owner());
  CloseHandle(h);
  return mine;
}

std::string absolutePath(const std::string& path) {
  const std::wstring wide = win32::fromAnsi(path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(n, L'\0');
  n = n == 0 ? 0 : GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return win32::toAnsi(full);
}

bool moveToNewName(const char* from, const char* to) {
  return MoveFileExW(win32::widePath(from).c_str(), win32::widePath(to).c_str(), 0) !=
         0;  // without MOVEFILE_REPLACE_EXISTING
}

void pauseMilliseconds(int ms) {
  Sleep(static_cast<DWORD>(ms));
}

}  // namespace tb::platform
