#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/posix/fd.h"

namespace tb::platform {

PathKind pathKind(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return errno == ENOENT ? PathKind::Missing : PathKind::Other;
  if (S_ISREG(st.st_mode)) return PathKind::Regular;
  if (S_ISDIR(st.st_mode)) return PathKind::Directory;
  return PathKind::Other;
}

std::string linkTarget(const char* path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string next(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t n = readlink(current.c_str(), next.data(), next.size());
    if (n <= 0 || static_cast<size_t>(n) >= next.size()) return "";
    next.resize(static_cast<size_t>(n));
    if (next[0] != '/') {
      // A relative link is resolved from the folder the link stands in.
      size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = next;
  }
  return "";
}

bool canWrite(const char* path) {
  return access(path, W_OK) == 0;
}

std::unique_ptr<Sink> createSibling(const char* target, std::string& name) {
  name = std::string(target) + ".XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) {
    name.clear();
    return nullptr;
  }
  // mkstemp makes the file 0600; give it what the target has, or what a new file would get.
  struct stat st {};
  mode_t mode;
  if (stat(target, &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) {
    close(fd);
    unlink(name.c_str());
    name.clear();
    return nullptr;
  }
  return posix::fdSink(fd, false);
}

bool replaceFile(const char* from, const char* to) {
  return rename(from, to) == 0;
}

}  // namespace tb::platform
