#include "platform/bytes.h"

#include <windows.h>

#include "platform/win32/handle.h"
#include "platform/win32/long_path.h"

namespace tb::platform {

namespace {

// Writes of at most this many bytes each: a single WriteFile takes a 32-bit count.
constexpr size_t kMostPerCall = size_t{1} << 30;

class HandleSink final : public SystemSink {
 public:
  HandleSink(HANDLE h, bool cutAtClose) : h_(h), cut_(cutAtClose), uncut_(cutAtClose) {}
  ~HandleSink() override { close(); }
  bool write(const void* data, size_t n) override {
    uncut_ = cut_;
    const char* p = static_cast<const char*>(data);
    while (n > 0 && !failed_) {
      DWORD want = static_cast<DWORD>(n < kMostPerCall ? n : kMostPerCall);
      DWORD done = 0;
      if (!WriteFile(h_, p, want, &done, nullptr) || done == 0) {
        fail();
        break;
      }
      p += done;
      n -= done;
    }
    return !failed_;
  }
  bool sync() override {
    if (h_ == INVALID_HANDLE_VALUE || failed_) return !failed_;
    if (!cutToWritten()) return false;
    // A pipe or a device has no disk to wait for.
    if (GetFileType(h_) == FILE_TYPE_DISK && !FlushFileBuffers(h_)) fail();
    return !failed_;
  }
  bool close() override {
    if (h_ == INVALID_HANDLE_VALUE) return !failed_;
    if (!failed_) cutToWritten();
    if (!CloseHandle(h_) && !failed_) fail();
    h_ = INVALID_HANDLE_VALUE;
    return !failed_;
  }

 private:
  // A file written over in place is cut to what was written once, by the sync where there is
  // one: a cut after it would change the file again once it is on the disk. The file pointer
  // stands at the end of what was written.
  bool cutToWritten() {
    if (!uncut_) return true;
    uncut_ = false;
    if (SetEndOfFile(h_)) return true;
    fail();
    return false;
  }
  HANDLE h_;
  bool cut_;
  bool uncut_;  // written since it was last cut
};

class HandleSource final : public Source {
 public:
  HandleSource(HANDLE h, uint64_t size) : h_(h), size_(size) {}
  ~HandleSource() override { CloseHandle(h_); }
  size_t read(void* dst, size_t n) override {
    char* p = static_cast<char*>(dst);
    size_t got = 0;
    while (got < n && !failed_) {
      size_t left = n - got;
      DWORD want = static_cast<DWORD>(left < kMostPerCall ? left : kMostPerCall);
      DWORD done = 0;
      // A file is read at the place kept here: a read by position moves the system's pointer.
      OVERLAPPED at = place(at_);
      if (!ReadFile(h_, p + got, want, &done, readsAt() ? &at : nullptr)) {
        // A pipe whose writer has gone ends like a file, and so does a read past a file's end.
        const DWORD error = GetLastError();
        if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF) failed_ = true;
        break;
      }
      if (done == 0) break;
      got += done;
      at_ += done;
    }
    return got;
  }
  uint64_t size() const override { return size_; }
  bool failed() const override { return failed_; }
  bool readAt(uint64_t offset, void* dst, size_t n) override {
    if (!readsAt()) return false;
    char* p = static_cast<char*>(dst);
    while (n > 0) {
      DWORD want = static_cast<DWORD>(n < kMostPerCall ? n : kMostPerCall);
      DWORD done = 0;
      OVERLAPPED at = place(offset);
      if (!ReadFile(h_, p, want, &done, &at) || done == 0) return false;
      p += done;
      n -= done;
      offset += done;
    }
    return true;
  }
  bool readsAt() const override { return size_ != kUnknownSize; }
  bool seek(uint64_t offset) override {
    if (!readsAt()) return false;
    at_ = offset;
    return true;
  }

 private:
  static OVERLAPPED place(uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
  }
  HANDLE h_;
  uint64_t size_;
  uint64_t at_ = 0;
  bool failed_ = false;
};

bool onDisk(HANDLE h) {
  return GetFileType(h) == FILE_TYPE_DISK;
}

}  // namespace

namespace win32 {
std::unique_ptr<Sink> handleSink(HANDLE h, bool cutAtClose) {
  return std::make_unique<HandleSink>(h, cutAtClose);
}

bool lockAgainstSaves(HANDLE h, bool shared, DWORD& error) {
  constexpr int kWaitMs = 10000, kPollMs = 50;
  for (int waited = 0;; waited += kPollMs) {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    const DWORD how = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
    if (LockFileEx(h, how, 0, 1, 0, &at)) return true;
    error = GetLastError();
    if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) return true;
    if (error != ERROR_LOCK_VIOLATION || waited >= kWaitMs) return false;
    Sleep(kPollMs);
  }
}
}  // namespace win32

std::unique_ptr<Sink> systemFileSink(const char* path, Create how) {
  if (!path || !*path) return nullptr;
  DWORD disposition = CREATE_ALWAYS;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (how == Create::New) {
    // CREATE_NEW refuses any name that is there, a link included.
    disposition = CREATE_NEW;
    share = FILE_SHARE_READ;
  }
  HANDLE h = CreateFileW(win32::widePath(path).c_str(), GENERIC_WRITE, share, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  return win32::handleSink(h, false);
}

std::unique_ptr<Source> fileSource(const char* path, Open how, bool regularOnly) {
  if (!path || !*path) return nullptr;
  DWORD access = GENERIC_READ | (how == Open::ReadWritable ? GENERIC_WRITE : 0);
  // Sharing deletion too, so that another program's save can put its new file in the place of
  // one read here.
  HANDLE h = CreateFileW(win32::widePath(path).c_str(), access, win32::kShareAll, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  LARGE_INTEGER size{};
  bool disk = onDisk(h);
  if (regularOnly && !disk) {
    CloseHandle(h);
    return nullptr;
  }
  // A save writing the file in place holds it until it is whole: read meanwhile, it would give
  // the first rows of one file and the last of the other.
  DWORD error = ERROR_SUCCESS;
  if (disk && !win32::lockAgainstSaves(h, true, error)) {
    CloseHandle(h);
    SetLastError(error);
    return nullptr;
  }
  uint64_t bytes =
      disk && GetFileSizeEx(h, &size) ? static_cast<uint64_t>(size.QuadPart) : Source::kUnknownSize;
  return std::make_unique<HandleSource>(h, bytes);
}

}  // namespace tb::platform
