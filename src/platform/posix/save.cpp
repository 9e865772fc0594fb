#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
// The rule of systems that protect shared sticky folders such as /tmp from planted links.
bool plantedLink(const std::string& folder, const struct stat& linkInfo) {
  struct stat dir {};
  if (stat(folder.empty() ? "." : folder.c_str(), &dir) != 0) return false;
  bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return shared && linkInfo.st_uid != geteuid() && linkInfo.st_uid != dir.st_uid;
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
    if (plantedLink(walked, st)) return Link::Refused;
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
    // A link the system resolves by itself to what no name leads to, such as /dev/stdout in a
    // pipeline ("pipe:[...]"): the walk ends at the link, and the open of the target takes it.
    struct stat named {
    }, reached{};
    if (names.empty() &&
        lstat((text[0] == '/' ? text : joined(walked, text)).c_str(), &named) != 0 &&
        stat(next.c_str(), &reached) == 0 && S_ISFIFO(reached.st_mode)) {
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

class PosixTarget final : public SaveTarget {
 public:
  PosixTarget(std::string path, int fd, const struct stat& st)
      : path_(std::move(path)), fd_(fd), st_(st) {}
  ~PosixTarget() override {
    if (fd_ >= 0) close(fd_);
  }
  PathKind kind() const override {
    if (fd_ < 0) return PathKind::Missing;
    return S_ISREG(st_.st_mode) ? PathKind::Regular : PathKind::Other;
  }
  bool replacingLosesIdentity() const override {
    return kind() == PathKind::Regular && (st_.st_nlink > 1 || st_.st_uid != geteuid());
  }
  std::unique_ptr<Sink> createSibling(const char* name, bool& faithful,
                                      std::unique_ptr<Source>& readBack) const override {
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // Whoever may rename entries in the folder could put another file at the name by the time
    // it is read back for a write in place.
    int again = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (again < 0) {
      close(fd);
      return nullptr;
    }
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
    return posix::fdSink(fd, false);
  }
  std::unique_ptr<Sink> writeInPlace() override {
    if (fd_ < 0) {
      // Made new: whatever took the name meanwhile, a planted link included, is not written.
      int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      return fd < 0 ? nullptr : posix::fdSink(fd, false);
    }
    int fd = fd_;
    fd_ = -1;
    return posix::fdSink(fd, S_ISREG(st_.st_mode));
  }

 private:
  std::string path_;
  int fd_;
  struct stat st_;
};
}  // namespace

std::unique_ptr<SaveTarget> openSaveTarget(const char* path) {
  // No link is followed: the links were, and one that appears at the name since then is
  // someone else's doing. Without blocking, so that a FIFO does not wait for its reader.
  int fd = open(path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A FIFO without a reader, opened read-write as a save has always opened it.
  if (fd < 0 && errno == ENXIO) fd = open(path, O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  struct stat st {};
  // A link here is one to a pipe without a name (see followLinks): that pipe, and nothing else.
  if (fd < 0 && errno == ELOOP) {
    fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))) {
      close(fd);
      errno = ELOOP;
      return nullptr;
    }
  }
  if (fd < 0) {
    if (errno != ENOENT) return nullptr;
    return std::make_unique<PosixTarget>(path, -1, st);
  }
  if (fstat(fd, &st) != 0) {
    close(fd);
    return nullptr;
  }
  // A pipe is then written as the user asked, waiting while it is full.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<PosixTarget>(path, fd, st);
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
