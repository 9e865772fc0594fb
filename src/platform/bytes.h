// Where bytes go and where they come from. Every file the plug-in and the stand-in host write
// or read passes through a Sink or a Source: the workbook file, the HTML page, the picture
// blocks, the script. Memory versions serve the fuzz targets and the tests, and a failing sink
// lets a test break a write at any byte without a full disk.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/failure.h"

namespace tb {

class Sink {
 public:
  virtual ~Sink() = default;
  // Takes all n bytes or fails; a failure is kept, and every later call fails too.
  virtual bool write(const void* data, size_t n) = 0;
  // The file will hold about `bytes` in all: a sink that can make room for them ahead may do
  // so at once. A hint, never a limit: a file of more or fewer bytes is written all the same.
  virtual void expect(uint64_t bytes) { (void)bytes; }
  // Hands what was written to the system; false once anything has failed.
  virtual bool flush() { return true; }
  // Waits until what was handed to the system is on the disk, so that it survives a power cut;
  // true where there is no disk (memory, a pipe, a device). False once anything has failed.
  virtual bool sync() { return true; }
  // Ends the sink (a second call does nothing); false when this or anything before failed.
  virtual bool close() { return true; }
  // Once a call has failed, why; none before, and for a sink of memory.
  virtual Failure failure() const { return {}; }
};

// What the file sinks of every system share: the first failure, with the system's reason
// taken at once, since the calls that clean up after a failure change it.
class SystemSink : public Sink {
 public:
  bool flush() override { return !failed_; }
  Failure failure() const override { return why_; }

 protected:
  void fail();
  bool failed_ = false;

 private:
  Failure why_;
};

class Source {
 public:
  static constexpr uint64_t kUnknownSize = UINT64_MAX;
  virtual ~Source() = default;
  // Up to n bytes into dst; fewer only at the end (or when the read failed).
  virtual size_t read(void* dst, size_t n) = 0;
  // How many bytes there are in all, kUnknownSize when the system cannot tell.
  virtual uint64_t size() const { return kUnknownSize; }
  // True once a read has failed, as opposed to reaching the end.
  virtual bool failed() const { return false; }
  // All n bytes from `offset` (counted from the source's start) into dst, without moving where
  // read() goes on; safe beside other readAt calls on other threads. False when they did not
  // all arrive (the source ended, or the read failed) or the source cannot read by position.
  virtual bool readAt(uint64_t offset, void* dst, size_t n) {
    (void)offset;
    (void)dst;
    (void)n;
    return false;
  }
  // Whether readAt can serve, so that a reader need not try it to find out.
  virtual bool readsAt() const { return false; }
  // Moves where read() goes on to `offset`, for a reader that took the bytes before it by
  // position; false where the source cannot (it is then read as before).
  virtual bool seek(uint64_t offset) {
    (void)offset;
    return false;
  }
};

// Everything written, kept in memory.
class MemorySink final : public Sink {
 public:
  bool write(const void* data, size_t n) override;
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads bytes that the caller keeps alive.
class MemorySource final : public Source {
 public:
  MemorySource(const void* data, size_t n) : data_(static_cast<const uint8_t*>(data)), size_(n) {}
  size_t read(void* dst, size_t n) override;
  uint64_t size() const override { return size_; }
  bool readAt(uint64_t offset, void* dst, size_t n) override;
  bool readsAt() const override { return true; }
  bool seek(uint64_t offset) override;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Passes bytes on to another sink until its fault strikes: after `limit` bytes have passed, on
// the first flush, on the first sync, or on close. The bytes before the fault arrive, as on a disk
// that fills up.
class FailingSink final : public Sink {
 public:
  enum class Fault { AfterBytes, OnFlush, OnSync, OnClose };
  FailingSink(Sink& next, Fault fault, uint64_t limit = 0)
      : next_(next), fault_(fault), limit_(limit) {}
  // Owns the sink it passes bytes on to, e.g. a file sink made by the platform layer.
  FailingSink(std::unique_ptr<Sink> next, Fault fault, uint64_t limit = 0)
      : owned_(std::move(next)), next_(*owned_), fault_(fault), limit_(limit) {}
  bool write(const void* data, size_t n) override;
  void expect(uint64_t bytes) override { next_.expect(bytes); }
  bool flush() override;
  bool sync() override;
  bool close() override;
  Failure failure() const override;

 private:
  std::unique_ptr<Sink> owned_;
  Sink& next_;
  Fault fault_;
  uint64_t limit_;
  uint64_t passed_ = 0;
  bool failed_ = false;
};

// Reads the whole source into `bytes`; false when a read failed or it could not all be held.
bool readAll(Source& source, std::string& bytes);

namespace platform {

// How a file sink comes to be.
enum class Create {
  // Created, or cut to nothing if it is there (links followed): a device or a pipe saved to.
  Replace,
  // Must not exist yet, links not followed, readable and writable by this user only: private
  // temporary files.
  New,
};

// A sink on a file; null when it cannot be opened, with the system's reason left for
// lastSystemFailure().
std::unique_ptr<Sink> fileSink(const char* path, Create how);

enum class Open {
  Read,
  // Read, but only a file this process may also write.
  ReadWritable,
};
// A source on a file. With `regularOnly`, anything but a regular file (a FIFO, a device, a
// socket, a folder) is refused at once, without waiting for a writer or a device.
std::unique_ptr<Source> fileSource(const char* path, Open how, bool regularOnly);
// Why fileSource(path, how, true) just gave null: called at once, before another system call.
// A folder, a pipe or a device is not a regular file; a file that can be read but not written
// is read-only.
Failure sourceFailure(const char* path, Open how);

// Stands between the plug-in and its files, for tests: it sees every file sink before and as
// it is made, and every replace of one file by another, and may break any of them.
class FileFaults {
 public:
  virtual ~FileFaults() = default;
  // True: the file at `path` cannot be made, as in a folder that takes no new file.
  virtual bool refuse(const char* path) {
    (void)path;
    return false;
  }
  // What the caller gets in place of the sink just made on `path`: the sink, or a FailingSink
  // around it.
  virtual std::unique_ptr<Sink> sink(std::unique_ptr<Sink> made, const char* path) {
    (void)path;
    return made;
  }
  // False refuses the replace, as Windows does while another process has the target open.
  virtual bool replace(const char* from, const char* to) {
    (void)from;
    (void)to;
    return true;
  }
  // False: the folder's entries could not be made to reach the disk, as on a failing disk.
  virtual bool syncFolder(const char* folder) {
    (void)folder;
    return true;
  }
};
// The faults in force from now on; null for none. The object stays the caller's.
void setFileFaults(FileFaults* faults);
FileFaults* fileFaults();

// The system's own file sink, which fileSink() makes under the faults in force.
std::unique_ptr<Sink> systemFileSink(const char* path, Create how);
// Makes a sink on `path` with `make` under the faults in force.
std::unique_ptr<Sink> withFaults(const char* path,
                                 const std::function<std::unique_ptr<Sink>()>& make);

}  // namespace platform
}  // namespace tb
