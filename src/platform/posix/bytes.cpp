#include "platform/bytes.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/fd.h"
#include "platform/save_steps.h"

namespace tb::platform {

namespace {

// A pipe whose reader has gone answers a write with EPIPE and a SIGPIPE (after a part of it,
// too), which would end the host: the signal is held back on this thread for the write, and
// taken if the write raised it.
bool sigpipePending() {
  sigset_t pending;
  return sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
}

ssize_t writeToPipe(int fd, const void* data, size_t n) {
  sigset_t pipe, was;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &was);
  const bool raisedBefore = sigpipePending();
  ssize_t done = ::write(fd, data, n);
  const int error = errno;
  if (!raisedBefore && sigpipePending()) {
    const struct timespec none {};
    while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  errno = error;
  return done;
}

class FdSink final : public SystemSink {
 public:
  FdSink(int fd, bool cutAtClose) : fd_(fd), cut_(cutAtClose), uncut_(cutAtClose) {
    struct stat st {};
    pipe_ = fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
  }
  ~FdSink() override { close(); }
  bool write(const void* data, size_t n) override {
    reserveFor(n);
    uncut_ = cut_;
    const char* p = static_cast<const char*>(data);
    while (n > 0 && !failed_) {
      ssize_t done = pipe_ ? writeToPipe(fd_, p, n) : ::write(fd_, p, n);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) {
        fail();
        break;
      }
      p += done;
      n -= static_cast<size_t>(done);
      written_ += static_cast<uint64_t>(done);
    }
    return !failed_;
  }
  bool sync() override {
    if (fd_ < 0 || failed_) return !failed_;
    giveBackReserve();  // what is flushed is the file as it stays
    if (!cutToWritten()) return false;
    // A pipe or a device has no disk to wait for.
    while (fsync(fd_) != 0) {
      if (errno == EINTR) continue;
      if (errno != EINVAL && errno != EROFS && errno != ENOTSUP) fail();
      break;
    }
    return !failed_;
  }
  bool close() override {
    if (fd_ < 0) return !failed_;
    if (!failed_) cutToWritten();
    giveBackReserve();
    // A failed close can be the first news of a write the system could not complete.
    if (::close(fd_) != 0 && errno != EINTR && !failed_) fail();
    fd_ = -1;
    return !failed_;
  }

 private:
  // Room is reserved for the bytes before they are written: a file system that would
  // otherwise find room block by block as the data arrives then finds it in a few large
  // pieces. Room reserved past the last byte must go back at close, and giving back even a
  // few MiB costs a small save a good part of its time, so nothing is reserved on a guess:
  // the whole file's room once where the writer says how large it is to be (expect), and past
  // that a large write's own bytes, each as it comes. Where the system cannot reserve (not a
  // regular file, no support, no space) the writes go on as before and say what fails. Only a
  // file that starts empty is reserved for, so that giving the room back at close can never
  // cut bytes the file had.
  void expect(uint64_t bytes) override {
    if (!failed_) reserveUntil(bytes);
  }
  void reserveFor(size_t n) {
    // A small write costs the file system little to place, and a call of its own to reserve.
    constexpr size_t kReserveFrom = size_t{64} << 10;
    if (n >= kReserveFrom) reserveUntil(written_ + n);
  }
  void reserveUntil(uint64_t end) {
#ifdef __linux__
    if (noReserve_ || end <= reserved_) return;
    struct stat st {};
    if (!reservable_ && (written_ != 0 || fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) ||
                         st.st_size != 0 || lseek(fd_, 0, SEEK_CUR) != 0)) {
      noReserve_ = true;
      return;
    }
    reservable_ = true;
    const uint64_t from = reserved_ > written_ ? reserved_ : written_;
    if (end <= from) return;
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                  static_cast<off_t>(end - from)) != 0) {
      // A refusal for want of space may still have taken part of the room, which the close
      // then gives back.
      noReserve_ = true;
      if (errno == ENOSPC || errno == EDQUOT) reserved_ = end;
      return;
    }
    reserved_ = end;
#else
    (void)end;
#endif
  }
  // A file written over in place is cut to what was written once, by the sync where there is
  // one: a cut after it would change the file again once it is on the disk.
  bool cutToWritten() {
    if (!uncut_) return true;
    uncut_ = false;
    if (ftruncate(fd_, static_cast<off_t>(written_)) == 0) return true;
    fail();
    return false;
  }
  // What was reserved beyond the last write goes back to the file system at close.
  void giveBackReserve() {
    if (reserved_ > written_ && ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
      // The file already has its bytes; only the spare room stays allocated.
    }
    reserved_ = 0;
  }
  int fd_;
  bool cut_;
  bool uncut_;  // written since it was last cut
  bool pipe_;
  uint64_t written_ = 0;
  uint64_t reserved_ = 0;    // room reserved, or asked for, up to here
  bool reservable_ = false;  // a regular file that started empty
  bool noReserve_ = false;
};

class FdSource final : public Source {
 public:
  FdSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FdSource() override { ::close(fd_); }
  size_t read(void* dst, size_t n) override {
    char* p = static_cast<char*>(dst);
    size_t got = 0;
    while (got < n && !failed_) {
      ssize_t r = ::read(fd_, p + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) failed_ = true;
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return got;
  }
  uint64_t size() const override { return size_; }
  bool failed() const override { return failed_; }
  bool readAt(uint64_t offset, void* dst, size_t n) override {
    char* p = static_cast<char*>(dst);
    while (n > 0) {
      const ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
      offset += static_cast<uint64_t>(r);
    }
    return true;
  }
  bool readsAt() const override { return size_ != kUnknownSize; }
  bool seek(uint64_t offset) override {
    return size_ != kUnknownSize && lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
  }

 private:
  int fd_;
  uint64_t size_;
  bool failed_ = false;
};

}  // namespace

namespace posix {
std::unique_ptr<Sink> fdSink(int fd, bool cutAtClose) {
  return std::make_unique<FdSink>(fd, cutAtClose);
}

bool lockFile(int fd, bool shared, int waitMs) {
  for (int waited = 0;; waited += kLockPollMs) {
    if (flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL) return true;
    if (errno != EWOULDBLOCK) return false;
    // Held by a save all this time: said as Windows says a locked file.
    if (waited >= waitMs) return errno = EBUSY, false;
    pauseMilliseconds(kLockPollMs);
  }
}
}  // namespace posix

std::unique_ptr<Sink> systemFileSink(const char* path, Create how) {
  if (!path || !*path) return nullptr;
  // Replace opens read and write, as a plain write has always opened it: a FIFO then opens
  // without waiting for a reader.
  int fd = how == Create::New
               ? open(path, O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL | O_NOFOLLOW, 0600)
               : open(path, O_RDWR | O_CLOEXEC | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return nullptr;
  return posix::fdSink(fd, false);
}

std::unique_ptr<Source> fileSource(const char* path, Open how, bool regularOnly) {
  if (!path || !*path) return nullptr;
  int flags = (how == Open::ReadWritable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  struct stat st {};
  // A device is not even opened, since opening some does something. Without a writer at its
  // other end a FIFO would keep the open waiting; and since the name may change hands between
  // the two steps, what the open descriptor names decides.
  if (regularOnly) {
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    flags |= O_NONBLOCK;
  }
  int fd = open(path, flags);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0 || (regularOnly && !S_ISREG(st.st_mode))) {
    ::close(fd);
    return nullptr;
  }
  // A save writing the file in place holds it until it is whole: read meanwhile, it would give
  // the first rows of one file and the last of the other.
  if (S_ISREG(st.st_mode) && !posix::lockFile(fd, true, posix::kLockWaitMs)) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return nullptr;
  }
  if (regularOnly) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  uint64_t size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : Source::kUnknownSize;
  return std::make_unique<FdSource>(fd, size);
}

}  // namespace tb::platform
