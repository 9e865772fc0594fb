#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

namespace {
// The rule of systems that protect shared sticky folders such as /tmp from planted links.
bool plantedLink(const std::string& link, const struct stat& linkInfo) {
  std::string folder = folderOf(link);
  struct stat dir {};
  if (stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return false;
  bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return shared && linkInfo.st_uid != geteuid() && linkInfo.st_uid != dir.st_uid;
}
}  // namespace

Link followLinks(const char* path, std::string& target) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      target = current;
      return Link::Followed;
    }
    if (plantedLink(current, st)) return Link::Refused;
    std::string next(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t n = readlink(current.c_str(), next.data(), next.size());
    if (n <= 0 || static_cast<size_t>(n) >= next.size()) return Link::Broken;
    next.resize(static_cast<size_t>(n));
    // A relative link is resolved from the folder the link stands in.
    if (next[0] != '/') next = folderOf(current) + next;
    current = next;
  }
  return Link::Broken;
}

bool canWrite(const char* path) {
  return access(path, W_OK) == 0;
}

bool replacingLosesIdentity(const char* path) {
  struct stat st {};
  if (stat(path, &st) != 0) return false;
  return st.st_nlink > 1 || st.st_uid != geteuid();
}

std::unique_ptr<Sink> createSibling(const char* target, const char* name, bool& faithful) {
  int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat want {
  }, made{};
  mode_t mode;
  if (stat(target, &want) == 0) {
    mode = want.st_mode & 07777;
    // With another group the target's permissions could open it to the wrong people.
    faithful = fstat(fd, &made) == 0 &&
               (made.st_gid == want.st_gid || fchown(fd, static_cast<uid_t>(-1), want.st_gid) == 0);
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
    faithful = true;
  }
  if (faithful && fchmod(fd, mode) != 0) faithful = false;
  return posix::fdSink(fd, false);
}

Replaced replaceFile(const char* from, const char* to) {
  return rename(from, to) == 0 ? Replaced::Done : Replaced::Refused;
}

bool moveToNewName(const char* from, const char* to) {
  // A second name first: link never replaces an entry, where rename would.
  if (link(from, to) != 0) return false;
  unlink(from);
  return true;
}

void pauseMilliseconds(int ms) {
  struct timespec t {
    ms / 1000, (ms % 1000) * 1000000L
  };
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace tb::platform
