// The private folder of this process: a folder of its own under $TMPDIR (or /tmp), named
// tabulon-<uid>-<pid>-<random>, 0700, removed with its files at stop(). Folders that
// processes which died left behind are removed at start().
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

#include "platform/files.h"

namespace tb::platform {

namespace {

std::string prefix() {
  return "tabulon-" + std::to_string(static_cast<unsigned long>(getuid())) + "-";
}

// Removes the files of a folder and then the folder; the entries are unlinked, never
// followed, so a link inside leaves what it names alone.
void removeFolder(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  if (DIR* d = fdopendir(fd)) {
    while (const dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) unlinkat(fd, e->d_name, 0);
    }
    closedir(d);
  } else {
    close(fd);
  }
  rmdir(dir.c_str());
}

// The folder's owner holds a shared lock on the open folder until it ends: a folder whose pid
// names no process and whose lock is free is left over, also where pids are not ours to see.
bool leftOver(const std::string& base, const char* name) {
  const std::string own = prefix();
  if (strncmp(name, own.c_str(), own.size()) != 0) return false;
  char* end = nullptr;
  const long pid = strtol(name + own.size(), &end, 10);
  if (end == name + own.size() || *end != '-' || pid <= 0 || pid == getpid()) return false;
  if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) return false;
  const std::string dir = base + name;
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// The folder while it exists. Plain data with no destructor: stop() runs from the library's
// unload hook, which may come after the C++ objects of the library are gone.
struct Folder {
  char* path;  // ends with '/'; null until made
  int lock;
  pid_t owner;  // a child forked from the owner ends without taking the folder along
};
Folder folder = {nullptr, -1, 0};

std::string errorText(int code) {
  return strerror(code);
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
  while (const dirent* e = readdir(d)) {
    if (leftOver(base, e->d_name)) removeFolder(base + e->d_name);
  }
  closedir(d);
}

std::string privateFolder(std::string& error) {
  if (folder.path) return folder.path;
  const std::string base = systemTempDirectory();
  struct stat st {};
  // Anyone who may rename entries in the base could swap the folder for one of their own.
  if (stat(base.c_str(), &st) != 0) {
    error = base + ": " + errorText(errno);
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
  std::string name = base + prefix() + std::to_string(static_cast<long>(getpid())) + "-XXXXXX";
  if (!mkdtemp(name.data())) {
    error = base + ": " + errorText(errno);
    return "";
  }
  int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Some file systems do not keep the mode: such a folder is not private and is not used.
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != getuid() || (st.st_mode & 0077) != 0 ||
      flock(fd, LOCK_SH | LOCK_NB) != 0) {
    error = name + ": cannot be made private";
    if (fd >= 0) ::close(fd);
    rmdir(name.c_str());
    return "";
  }
  name += '/';
  char* path = strdup(name.c_str());
  if (!path) {
    ::close(fd);
    rmdir(name.c_str());
    throw std::bad_alloc();  // as any other allocation of the action's
  }
  folder = Folder{path, fd, getpid()};
  return name;
}

void stop() {
  if (!folder.path) return;
  if (folder.owner == getpid()) {
    std::string dir = folder.path;
    dir.pop_back();
    removeFolder(dir);
  }
  ::close(folder.lock);
  free(folder.path);
  folder = Folder{nullptr, -1, 0};
}

std::string lastErrorText() {
  return errorText(errno);
}

}  // namespace tb::platform
