// Byte streams of the workbook file: an output buffer written in large blocks, and a buffered
// input that can step back. Both keep track of failures instead of stopping at them.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace tb {

class OutBuffer {
 public:
  static constexpr size_t kBlock = 1 << 20;
  // With no file, everything stays in memory (bytes() / size()): for building records apart.
  explicit OutBuffer(FILE* file = nullptr) : file_(file), bytes_(kBlock) {}

  void put(const void* data, size_t n) {
    if (n <= bytes_.size() - used_) {
      memcpy(bytes_.data() + used_, data, n);
      used_ += n;
    } else {
      putSlow(data, n);
    }
  }
  // n bytes (at most kBlock) at the end of the buffer, counted as written; the caller fills
  // them before the next call. Flushes first when the block has no room.
  uint8_t* append(size_t n) {
    if (n > bytes_.size() - used_) makeRoom(n);
    uint8_t* p = bytes_.data() + used_;
    used_ += n;
    return p;
  }
  void u8(uint8_t v) { put(&v, 1); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void f64(double v);
  // Hands what is buffered to the file; false once any write has failed.
  bool flush();
  bool failed() const { return failed_; }
  // Marks the output as spoilt, e.g. by a record whose body has the wrong length.
  void fail() { failed_ = true; }

  // What an in-memory buffer holds (for a file buffer: what is not flushed yet).
  const uint8_t* bytes() const { return bytes_.data(); }
  size_t size() const { return used_; }

 private:
  void putSlow(const void* data, size_t n);
  void makeRoom(size_t n);
  FILE* file_;
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
  bool failed_ = false;
};

class InStream {
 public:
  static constexpr size_t kBlock = 1 << 20;
  // How far back stepBack can always go, also across a refill of the buffer.
  static constexpr size_t kHistory = 4096;
  explicit InStream(FILE* file) : file_(file) {}

  // Reads up to n bytes into dst; returns how many arrived (fewer only at the end).
  size_t read(void* dst, size_t n) {
    if (n <= end_ - pos_) {
      memcpy(dst, buf_.data() + pos_, n);
      pos_ += n;
      return n;
    }
    return readSlow(dst, n);
  }
  // The next n bytes where they lie in the buffer, consumed; null (nothing consumed) when the
  // buffer does not hold them all, and read() must gather them.
  const uint8_t* take(size_t n) {
    if (n > end_ - pos_) return nullptr;
    const uint8_t* p = buf_.data() + pos_;
    pos_ += n;
    return p;
  }
  // How many bytes the buffer holds beyond the current position.
  size_t buffered() const { return end_ - pos_; }
  // The buffered bytes from the current position, for a caller that walks them itself and
  // then consumes what it used (at most buffered()).
  const uint8_t* window() const { return buf_.data() + pos_; }
  void consume(size_t n) { pos_ += n; }
  // Moves back n bytes (at most kHistory) from the current position, never before the start.
  void stepBack(size_t n) { pos_ -= n < pos_ ? n : pos_; }
  // Skips n bytes; returns how many were there.
  size_t skip(size_t n);
  uint64_t position() const { return base_ + pos_; }
  bool atEnd();

 private:
  size_t readSlow(void* dst, size_t n);
  bool refill();
  FILE* file_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;     // in buf_
  size_t end_ = 0;     // bytes of buf_ that hold file data
  uint64_t base_ = 0;  // file offset of buf_[0]
};

}  // namespace tb
