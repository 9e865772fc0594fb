/*
 * Moves bytes to and from memory and files, and breaks writes where a test asks for it. fileSink()
 * goes through withFaults(), where the faults in force may refuse a path or wrap the new sink.
 * Those faults are one process-wide pointer, not owned here, so the object must outlive its use.
 */
#include "platform/bytes.h"

#include <cstring>
#include <functional>

#include "platform/files.h"

namespace tb {

namespace platform {

Failure sourceFailure(const char* path, Open how) {
  if (!path || !*path) return Fault::NoFileName;
  // Taken before pathKind() and the second open below, whose own system calls may replace the
  // error being explained.
  Failure why = lastSystemFailure();
  const PathKind kind = pathKind(path);
  if (kind == PathKind::Directory || kind == PathKind::Other) return Fault::NotRegular;
  if (why.fault == Fault::NoPermission && how == Open::ReadWritable &&
      fileSource(path, Open::Read, true))
    return Fault::ReadOnly;
  return why;
}

}  // namespace platform

void SystemSink::fail() {
  if (!failed_) why_ = platform::lastSystemFailure();
  failed_ = true;
}

bool MemorySink::write(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + n);
  return true;
}

size_t MemorySource::read(void* dst, size_t n) {
  size_t take = n < size_ - at_ ? n : size_ - at_;
  if (take > 0) memcpy(dst, data_ + at_, take);
  at_ += take;
  return take;
}

bool MemorySource::readAt(uint64_t offset, void* dst, size_t n) {
  // Compares by subtraction, since offset + n could wrap: with 10 bytes, offset 8 and n 3, 3 > 2
  // refuses the read and copies nothing.
  if (offset > size_ || n > size_ - offset) return false;
  if (n > 0) memcpy(dst, data_ + offset, n);
  return true;
}

bool MemorySource::seek(uint64_t offset) {
  at_ = offset < size_ ? static_cast<size_t>(offset) : size_;
  return true;
}

bool FailingSink::write(const void* data, size_t n) {
  if (failed_) return false;
  // With limit_ 10 and passed_ 8, a write of 5 passes on 2 bytes and fails, while a write of 2
  // still succeeds.
  if (fault_ == Fault::AfterBytes && n > limit_ - passed_) {
    // What fits before the fault still arrives.
    size_t part = static_cast<size_t>(limit_ - passed_);
    if (part > 0) next_.write(data, part);
    passed_ = limit_;
    failed_ = true;
    return false;
  }
  passed_ += n;
  if (!next_.write(data, n)) failed_ = true;
  return !failed_;
}

bool FailingSink::flush() {
  if (fault_ == Fault::OnFlush) failed_ = true;
  if (!failed_ && !next_.flush()) failed_ = true;
  return !failed_;
}

bool FailingSink::sync() {
  if (fault_ == Fault::OnSync) failed_ = true;
  if (!failed_ && !next_.sync()) failed_ = true;
  return !failed_;
}

bool FailingSink::close() {
  // next_.close() comes first in the condition so that it runs even when a fault has already
  // struck.
  bool ok = next_.close() && !failed_;
  if (fault_ == Fault::OnClose) ok = false;
  failed_ = !ok;
  return ok;
}

Failure FailingSink::failure() const {
  Failure why = next_.failure();
  return !why && failed_ ? Failure(tb::Fault::System, "the fault of a failing sink") : why;
}

namespace platform {

namespace {
FileFaults* faultsInForce = nullptr;
}  // namespace

void setFileFaults(FileFaults* faults) {
  faultsInForce = faults;
}
FileFaults* fileFaults() {
  return faultsInForce;
}

std::unique_ptr<Sink> withFaults(const char* path,
                                 const std::function<std::unique_ptr<Sink>()>& make) {
  // Asked before make() runs, so that nothing is created at a refused path.
  if (faultsInForce && faultsInForce->refuse(path)) return nullptr;
  std::unique_ptr<Sink> sink = make();
  if (sink && faultsInForce) sink = faultsInForce->sink(std::move(sink), path);
  return sink;
}

std::unique_ptr<Sink> fileSink(const char* path, Create how) {
  return withFaults(path, [&] { return systemFileSink(path, how); });
}

}  // namespace platform

bool readAll(Source& source, std::string& bytes) {
  bytes.clear();
  char block[1 << 16];
  for (;;) {
    size_t n = source.read(block, sizeof block);
    if (n == 0) return !source.failed();
    // A subtraction, so that the sum cannot overflow; on false, the bytes read so far stay in the
    // string.
    if (bytes.size() > bytes.max_size() - n) return false;
    bytes.append(block, n);
  }
}

}  // namespace tb
