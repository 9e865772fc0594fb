// Byte streams of the workbook file: an output buffer written in large blocks, and a buffered
// input that can step back. Both keep track of failures instead of stopping at them.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

namespace tb {

class OutBuffer {
 public:
  static constexpr size_t kBlock = 1 << 20;
  explicit OutBuffer(FILE* file) : file_(file) { bytes_.reserve(kBlock); }
  ~OutBuffer() = default;

  void put(const void* data, size_t n);
  void u8(uint8_t v) { put(&v, 1); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void f64(double v);
  // Hands what is buffered to the file; false once any write has failed.
  bool flush();
  bool failed() const { return failed_; }

 private:
  FILE* file_;
  std::vector<uint8_t> bytes_;
  bool failed_ = false;
};

class InStream {
 public:
  static constexpr size_t kBlock = 1 << 20;
  explicit InStream(FILE* file) : file_(file) {}

  // Reads up to n bytes into dst; returns how many arrived (fewer only at the end).
  size_t read(void* dst, size_t n);
  // Moves back n bytes from the current position (never before the start).
  void stepBack(size_t n);
  // Skips n bytes; returns how many were there.
  size_t skip(size_t n);
  uint64_t position() const { return base_ + pos_; }
  bool atEnd();

 private:
  bool refill();
  FILE* file_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;     // in buf_
  uint64_t base_ = 0;  // file offset of buf_[0]
};

}  // namespace tb
