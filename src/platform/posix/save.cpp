#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/posix/fd.h"
#include "platform/save_steps.h"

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
// The rule of systems that protect shared sticky folders such as /tmp from planted links and
// files: what stands there belongs to neither this user nor the folder's owner.
bool planted(const std::string& folder, const struct stat& entry) {
  struct stat dir {};
  if (stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return false;
  bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return shared && entry.st_uid != geteuid() && entry.st_uid != dir.st_uid;
}

// N for a path that names this process's descriptor N (/proc/<pid>/fd/N, /proc/self/fd/N,
// /dev/fd/N), else -1.
int ownDescriptor(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return -1;
  const std::string folder = path.substr(0, slash);
  if (folder != "/proc/" + std::to_string(getpid()) + "/fd" && folder != "/proc/self/fd" &&
      folder != "/dev/fd")
    return -1;
  long n = 0;
  for (size_t k = slash + 1; k < path.size(); ++k) {
    if (path[k] < '0' || path[k] > '9' || n > 1000000) return -1;
    n = n * 10 + (path[k] - '0');
  }
  return static_cast<int>(n);
}

std::string joined(const std::string& folder, const std::string& name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

// The names of a path in reverse order, so that the next one to walk is at the back.
void pushNames(const std::string& path, std::vector<std::string>& names) {
  size_t end = path.size();
  while (end > 0) {
    size_t slash = path.rfind('/', end - 1);
    size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) names.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
}
}  // namespace

Link followLinks(const char* path, std::string& target) {
  // One name at a time, as the system walks a path, so that the rule meets a link to a folder
  // on the way as well as one at the end. What is walked so far holds no link.
  std::string walked = path[0] == '/' ? "/" : "";
  std::vector<std::string> names;
  pushNames(path, names);
  int hops = 0;
  while (!names.empty()) {
    const std::string name = names.back();
    names.pop_back();
    const std::string next = joined(walked, name);
    struct stat st {};
    if (lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      walked = next;
      continue;
    }
    if (planted(walked, st)) return Link::Refused;
    if (++hops > 40) {
      errno = ELOOP;
      return Link::Broken;
    }
    std::string text(static_cast<size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    ssize_t n = readlink(next.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<size_t>(n) >= text.size()) {
      if (n >= 0) errno = ENAMETOOLONG;
      return Link::Broken;
    }
    text.resize(static_cast<size_t>(n));
    // A descriptor of this process (/dev/stdout, /dev/fd/N) is the stream it stands for, which
    // the user may have pointed at a log file or a pipe: the walk ends there, and the open of
    // the target takes the descriptor itself.
    if (names.empty() && ownDescriptor(next) >= 0) {
      target = next;
      return Link::Followed;
    }
    // A relative link goes on from the folder it stands in.
    if (text[0] == '/') walked.assign(1, '/');
    pushNames(text, names);
  }
  // A name that ends in a slash must still be a folder.
  if (walked.empty()) walked.assign(1, '.');
  if (*path && path[strlen(path) - 1] == '/' && walked.back() != '/') walked += '/';
  target = walked;
  return Link::Followed;
}

namespace {
// Reads a file from its start through a descriptor of its own, whatever the descriptor's offset.
class SiblingSource final : public Source {
 public:
  explicit SiblingSource(int fd) : fd_(fd) {}
  ~SiblingSource() override { close(fd_); }
  size_t read(void* dst, size_t n) override {
    char* p = static_cast<char*>(dst);
    size_t got = 0;
    while (got < n && !failed_) {
      ssize_t r = pread(fd_, p + got, n - got, static_cast<off_t>(at_));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) failed_ = true;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
      at_ += static_cast<uint64_t>(r);
    }
    return got;
  }
  bool failed() const override { return failed_; }

 private:
  int fd_;
  uint64_t at_ = 0;
  bool failed_ = false;
};

constexpr char kAccessList[] = "system.posix_acl_access";

bool attribute(int fd, const char* name, std::string& value) {
  ssize_t size = fgetxattr(fd, name, nullptr, 0);
  value.assign(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) size = fgetxattr(fd, name, value.data(), value.size());
  if (size < 0) return false;
  value.resize(static_cast<size_t>(size));
  return true;
}

// Carries the target's extended attributes, its access list among them, to the new file, which
// would otherwise lock out the users the list names and open the file to its group. False when
// one cannot be carried (and the new file does not have it already, as a security label the
// system gave it): the target is then written in place.
bool carryAttributes(int from, int to) {
  ssize_t n = flistxattr(from, nullptr, 0);
  if (n < 0) return errno == ENOTSUP;
  std::string names(static_cast<size_t>(n), '\0');
  if (n > 0 && (n = flistxattr(from, names.data(), names.size())) < 0) return false;
  names.resize(static_cast<size_t>(n));
  std::string value, had;
  bool accessList = false;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += strlen(name) + 1;
    accessList = accessList || strcmp(name, kAccessList) == 0;
    if (!attribute(from, name, value)) return false;
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0 &&
        !(attribute(to, name, had) && had == value))
      return false;
  }
  // One the folder's default list gave the new file would open it to users the target's
  // permissions keep out.
  return accessList || fremovexattr(to, kAccessList) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// A file made and then given up on goes again, so that a failed save leaves nothing.
std::unique_ptr<Sink> giveUp(int fd, const char* name) {
  int error = errno;
  close(fd);
  unlink(name);
  errno = error;
  return nullptr;
}

class PosixTarget final : public SaveTarget {
 public:
  PosixTarget(std::string path, int fd, const struct stat& st, bool stream)
      : path_(std::move(path)), fd_(fd), st_(st), stream_(stream) {}
  // One that is not opened, and why.
  PosixTarget(std::string path, const struct stat& st, Fault refusal)
      : PosixTarget(std::move(path), -1, st, false) {
    refusal_ = refusal;
  }
  ~PosixTarget() override {
    if (fd_ >= 0) close(fd_);
    if (held_ >= 0) close(held_);
  }
  PathKind kind() const override {
    if (fd_ < 0) return PathKind::Missing;
    return S_ISREG(st_.st_mode) && !stream_ ? PathKind::Regular : PathKind::Other;
  }
  bool replacingLosesIdentity() const override {
    return kind() == PathKind::Regular && (st_.st_nlink > 1 || st_.st_uid != geteuid());
  }
  Failure refusal() const override {
    if (refusal_ != Fault::None) return refusal_;
    // Written through, a pipe or a device planted there is as much another user's as a file.
    return fd_ >= 0 && !stream_ && planted(folderOf(path_), st_) ? Fault::SharedLink : Fault::None;
  }
  std::unique_ptr<Sink> createSibling(const char* name, bool& faithful,
                                      std::unique_ptr<Source>& readBack) const override {
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // Held while this save lives, so that the sweep of siblings that saves which ended left
    // behind passes it by.
    if (!posix::lockFile(fd, false, 0)) return giveUp(fd, name);
    // Whoever may rename entries in the folder could put another file at the name by the time
    // it is read back for a write in place.
    int again = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (again < 0) return giveUp(fd, name);
    readBack = std::make_unique<SiblingSource>(again);
    mode_t mode;
    if (kind() == PathKind::Regular) {
      mode = st_.st_mode & 07777;
      // With another group the target's permissions could open it to the wrong people.
      struct stat made {};
      faithful = fstat(fd, &made) == 0 &&
                 (made.st_gid == st_.st_gid || fchown(fd, static_cast<uid_t>(-1), st_.st_gid) == 0);
    } else {
      mode_t mask = umask(0);
      umask(mask);
      mode = 0666 & ~mask;
      faithful = true;
    }
    if (faithful && fchmod(fd, mode) != 0) faithful = false;
    // After the permissions, which an access list's mask would otherwise override.
    if (faithful && kind() == PathKind::Regular && !carryAttributes(fd_, fd)) faithful = false;
    return posix::fdSink(fd, false);
  }
  std::unique_ptr<Sink> writeInPlace() override {
    if (stream_) {
      int fd = fd_;
      fd_ = -1;
      return posix::fdSink(fd, false);
    }
    int fd = fd_;
    // Made new: whatever took the name meanwhile, a planted link included, is not written.
    if (fd < 0)
      fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    fd_ = -1;
    // Two saves writing one file in place at once would leave rows of each, and an open while
    // it is written would read rows of both files. Held past the sink's close, until the copy
    // it was written from is gone.
    if (!posix::lockFile(fd, false, posix::kLockWaitMs) ||
        (held_ = fcntl(fd, F_DUPFD_CLOEXEC, 0)) < 0) {
      int error = errno;
      close(fd);
      errno = error;
      return nullptr;
    }
    return posix::fdSink(fd, S_ISREG(st_.st_mode));
  }

 private:
  std::string path_;
  int fd_;
  struct stat st_;
  bool stream_;
  int held_ = -1;  // the target written in place, locked
  Fault refusal_ = Fault::None;
};

// A FIFO is written only while a program reads it: what it is given with none would be lost, or
// fill the pipe and wait for ever. One that no program has open for reading yet is given a few
// seconds for one to come, as a reader started beside the save takes to open it.
constexpr int kReaderWaitMs = 3000;

int openFifo(const char* path) {
  for (int waited = 0;; waited += posix::kLockPollMs) {
    int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || waited >= kReaderWaitMs) return fd;
    pauseMilliseconds(posix::kLockPollMs);
  }
}
}  // namespace

std::unique_ptr<SaveTarget> openSaveTarget(const char* path) {
  struct stat st {};
  // A descriptor of this process is written as the stream it is: no name is looked up again.
  if (int n = ownDescriptor(path); n >= 0) {
    int fd = fcntl(n, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
      close(fd);
      errno = error;
      return nullptr;
    }
    return std::make_unique<PosixTarget>(path, fd, st, true);
  }
  // Opening a FIFO or a device already does something (it wakes the program that waits at the
  // FIFO's other end), so another user's in a shared folder is refused before it is opened. What
  // was opened decides the rest.
  if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) &&
      !S_ISLNK(st.st_mode) && planted(folderOf(path), st))
    return std::make_unique<PosixTarget>(path, st, Fault::SharedLink);
  // No link is followed: the links were, and one that appears at the name since then is
  // someone else's doing. Without blocking, so that a FIFO does not wait for its reader.
  const bool fifo = S_ISFIFO(st.st_mode);
  int fd =
      fifo ? openFifo(path) : open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && fifo && errno == ENXIO)
    return std::make_unique<PosixTarget>(path, st, Fault::NoReader);
  if (fd < 0) {
    if (errno != ENOENT) return nullptr;
    return std::make_unique<PosixTarget>(path, -1, st, false);
  }
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  // A pipe is then written as the user asked, waiting while it is full.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<PosixTarget>(path, fd, st, false);
}

bool lastErrorRefusesNewName() {
  return errno == EACCES || errno == EPERM || errno == EROFS || errno == ENAMETOOLONG;
}

bool syncFolder(const std::string& folder) {
  int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int done;
  while ((done = fsync(fd)) != 0 && errno == EINTR) {
  }
  // Some file systems cannot sync a folder, and keep their entries safe without it.
  bool ok = done == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
  int error = errno;
  close(fd);
  errno = error;
  return ok;
}

namespace {
// Removes `name` in the folder `at` when it is this user's plain file of one link, untouched for
// more than `olderThanSeconds` (none: -1), and held by no save that still runs.
void removeIfLeft(int at, const char* name, int olderThanSeconds) {
  int fd = openat(at, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {
  }, still{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
      time(nullptr) - st.st_mtime > olderThanSeconds && posix::lockFile(fd, false, 0) &&
      fstatat(at, name, &still, AT_SYMLINK_NOFOLLOW) == 0 && still.st_ino == st.st_ino &&
      still.st_dev == st.st_dev)
    unlinkat(at, name, 0);
  close(fd);
}
}  // namespace

void removeLeftovers(const std::string& folder, const std::function<bool(const char*)>& ours,
                     int olderThanSeconds) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const struct dirent* entry = readdir(dir))
    if (ours(entry->d_name)) removeIfLeft(dirfd(dir), entry->d_name, olderThanSeconds);
  closedir(dir);
}

void removeLeftover(const std::string& folder, const std::string& name) {
  // Nearly always there is none: one look at the name then serves instead of three calls.
  struct stat st {};
  if (fstatat(AT_FDCWD, (folder + name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
    return;
  int at = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (at < 0) return;
  removeIfLeft(at, name.c_str(), -1);
  close(at);
}

bool ownPlainFile(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

std::string absolutePath(const std::string& path) {
  const std::string folder = folderOf(path);
  char* real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  if (!real) return path;
  std::string full = real;
  free(real);
  if (full.back() != '/') full += '/';
  return full + path.substr(folder.size());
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
