// The private folder of this process: a folder of its own under $TMPDIR (or /tmp), named
// tabulon-<uid>-<pid>-<six letters or digits of mkdtemp>, 0700, holding the marker file,
// removed with its files at stop(). Folders that processes which died left behind are removed
// at start(), those of this name and marker only.
#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/failure.h"
#include "platform/files.h"

namespace tb::platform {

namespace {

constexpr int kRandomLength = 6;  // mkdtemp's XXXXXX
constexpr size_t kLongestMarker = 4096;

std::string prefix() {
  return "tabulon-" + std::to_string(static_cast<unsigned long>(getuid())) + "-";
}

// mkdtemp's letters and digits, whatever the host's locale says a letter is.
bool randomCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The pid of a name this code makes, tabulon-<uid>-<pid>-<random>, or 0 for any other name:
// a folder a person named alike (tabulon-0-2023-backup-2) is passed over by its name, one whose
// name fits (tabulon-0-2023-backup) by its marker.
long pidOfName(const char* name) {
  const std::string own = prefix();
  if (strncmp(name, own.c_str(), own.size()) != 0) return 0;
  const char* p = name + own.size();
  if (*p < '1' || *p > '9') return 0;
  char* end = nullptr;
  const long pid = strtol(p, &end, 10);
  if (*end != '-') return 0;
  for (int k = 1; k <= kRandomLength; ++k)
    if (!randomCharacter(end[k])) return 0;
  return end[kRandomLength + 1] == '\0' ? pid : 0;
}

// Whether the folder open as `dir` holds the marker of a folder named `name`: a file of this
// user's, not a link, that says so.
bool holdsMarker(int dir, const char* name) {
  int fd = openat(dir, kPrivateFolderMarker, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const std::string expected = privateFolderMarkerText(name);
  struct stat st {};
  char text[kLongestMarker];
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
                  static_cast<size_t>(st.st_size) == expected.size() &&
                  expected.size() <= sizeof text &&
                  read(fd, text, expected.size()) == static_cast<ssize_t>(expected.size()) &&
                  memcmp(text, expected.data(), expected.size()) == 0;
  close(fd);
  return ok;
}

// The folder open as `dir` open again to list its entries: a descriptor of its own, as a
// duplicate would share its place in the listing with every process that holds the folder.
int openEntries(int dir) {
  return openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Writes the marker into the new folder open as `dir`; false when it cannot be written whole.
bool writeMarker(int dir, const std::string& name) {
  int fd =
      openat(dir, kPrivateFolderMarker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string text = privateFolderMarkerText(name);
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return close(fd) == 0 && ok;
}

// Removes the files of the folder open as `dir`, the marker last so that a removal cut short
// is taken up by a later sweep, then the folder at `path`. The entries are unlinked, never
// followed, so a link inside leaves what it names alone.
void removeFolder(int dir, const std::string& path) {
  int fd = openEntries(dir);
  if (fd < 0) return;
  if (DIR* d = fdopendir(fd)) {
    while (const dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 &&
          strcmp(e->d_name, kPrivateFolderMarker) != 0)
        unlinkat(dir, e->d_name, 0);
    }
    closedir(d);
  } else {
    close(fd);
  }
  unlinkat(dir, kPrivateFolderMarker, 0);
  rmdir(path.c_str());
}

// A folder that a process which has ended left behind, taken only when all of these hold: the
// name is one this code makes, its pid names no process, it is a folder of this user's whose
// marker says it is this one, and the lock its owner holds until it ends is free (also where
// pids are not ours to see). Removed holding that lock.
void sweepOne(const std::string& base, const char* name) {
  const long pid = pidOfName(name);
  if (pid <= 0 || pid == getpid()) return;
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return;
  const std::string path = base + name;
  int dir = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  struct stat st {};
  if (fstat(dir, &st) == 0 && st.st_uid == getuid() && holdsMarker(dir, name) &&
      flock(dir, LOCK_EX | LOCK_NB) == 0)
    removeFolder(dir, path);
  close(dir);
}

// The folder while it exists. Plain data with no destructor: stop() runs from the library's
// unload hook, which may come after the C++ objects of the library are gone.
struct Folder {
  char* path;  // absolute, ends with '/'; null until made
  int lock;    // the folder, open, with the owner's shared lock on it
  pid_t owner;
};
Folder folder = {nullptr, -1, 0};

// The base the folder is made in, absolute, so that a relative $TMPDIR still names the same
// folder after the host changes its working folder.
bool absoluteBase(std::string& base, std::string& error) {
  base = systemTempDirectory();
  if (base[0] == '/') return true;
  char* cwd = getcwd(nullptr, 0);
  if (!cwd) {
    error = base + ": " + inFolder(lastSystemFailure()).reason();
    return false;
  }
  base = std::string(cwd) + (cwd[1] ? "/" : "") + base;
  free(cwd);
  return true;
}

// Whether the folder's path still leads to the folder made: a cleaner of temporary files may
// have removed it, and another user may have put a folder of the same name in its place.
bool stillThere(const Folder& f) {
  struct stat made {
  }, now{};
  return fstat(f.lock, &made) == 0 && made.st_nlink > 0 && lstat(f.path, &now) == 0 &&
         made.st_dev == now.st_dev && made.st_ino == now.st_ino;
}

// Copies the regular files of the folder open as `from` into the one open as `to`, marker
// aside; what cannot be copied is missing there, as from a folder a cleaner emptied.
void copyFiles(int from, int to) {
  int fd = openEntries(from);
  DIR* d = fd < 0 ? nullptr : fdopendir(fd);
  if (!d) {
    if (fd >= 0) close(fd);
    return;
  }
  char buffer[1 << 14];
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || strcmp(e->d_name, kPrivateFolderMarker) == 0) continue;
    int in = openat(from, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (in < 0) continue;
    int out =
        fstat(in, &st) == 0 && S_ISREG(st.st_mode)
            ? openat(to, e->d_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
            : -1;
    bool ok = out >= 0;
    for (ssize_t n; ok && (n = read(in, buffer, sizeof buffer)) != 0;)
      ok = n > 0 && write(out, buffer, static_cast<size_t>(n)) == n;
    if (out >= 0 && (close(out) != 0 || !ok)) unlinkat(to, e->d_name, 0);
    close(in);
  }
  closedir(d);
}

// Makes a new folder into `made`; `from`, when not -1, is the folder whose files it starts
// with.
std::string makeFolder(int from, Folder& made, std::string& error) {
  std::string base;
  if (!absoluteBase(base, error)) return "";
  struct stat st {};
  // Anyone who may rename entries in the base could swap the folder for one of their own.
  if (stat(base.c_str(), &st) != 0) {
    error = base + ": " + inFolder(lastSystemFailure()).reason();
    return "";
  }
  if (!S_ISDIR(st.st_mode)) {
    error = base + ": not a folder";
    return "";
  }
  if ((st.st_uid != getuid() && st.st_uid != 0) ||
      ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)) {
    error = base + ": another user can change this folder";
    return "";
  }
  const std::string leaf = prefix() + std::to_string(static_cast<long>(getpid())) + "-";
  std::string name = base + leaf + std::string(kRandomLength, 'X');
  if (!mkdtemp(name.data())) {
    error = base + ": " + inFolder(lastSystemFailure()).reason();
    return "";
  }
  int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Some file systems do not keep the mode: such a folder is not private and is not used.
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 0077) != 0 ||
      flock(fd, LOCK_SH | LOCK_NB) != 0 || !writeMarker(fd, name.substr(base.size()))) {
    error = name + ": cannot be made private";
    if (fd >= 0) {
      unlinkat(fd, kPrivateFolderMarker, 0);
      ::close(fd);
    }
    rmdir(name.c_str());
    return "";
  }
  if (from >= 0) copyFiles(from, fd);
  name += '/';
  char* path = strdup(name.c_str());
  if (!path) {
    removeFolder(fd, name);
    ::close(fd);
    throw std::bad_alloc();  // as any other allocation of the action's
  }
  made = Folder{path, fd, getpid()};
  return name;
}

// Lets go of the folder without removing it.
void forget() {
  if (folder.lock >= 0) ::close(folder.lock);
  free(folder.path);
  folder = Folder{nullptr, -1, 0};
}

}  // namespace

std::string systemTempDirectory() {
  const char* base = getenv("TMPDIR");
  std::string dir = (base && *base) ? base : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

void start() {
  const std::string base = systemTempDirectory();
  DIR* d = opendir(base.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) sweepOne(base, e->d_name);
  closedir(d);
}

std::string privateFolder(std::string& error) {
  if (folder.path && folder.owner == getpid() && stillThere(folder)) return folder.path;
  // None yet; or the one of the parent this process was forked from (a host that forked a
  // helper), whose files the parent's next save reads and which go when the parent ends, so
  // the child starts from a copy of them; or one removed under this process.
  const int from = folder.path && folder.owner != getpid() ? folder.lock : -1;
  Folder made = {nullptr, -1, 0};
  std::string name;
  try {
    name = makeFolder(from, made, error);
  } catch (...) {
    forget();
    throw;
  }
  forget();
  folder = made;
  return name;
}

void stop() {
  if (!folder.path) return;
  if (folder.owner == getpid()) {
    std::string dir = folder.path;
    dir.pop_back();
    if (stillThere(folder)) removeFolder(folder.lock, dir);
  }
  forget();
}

}  // namespace tb::platform
