/*
 * Moves the workbook's bytes between memory and the file. Numbers are split into bytes, lowest
 * first, and go out through put, while flush writes the buffer and remembers a failure. On the
 * input side read and skip walk one buffer and call refill when it is used up; base_ must follow
 * every refill and seek, as position() is computed from it.
 */
#include "xls/stream.h"

#include <cstring>

namespace tb {

void OutBuffer::put(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    size_t room = kBlock - bytes_.size();
    size_t take = n < room ? n : room;
    bytes_.insert(bytes_.end(), p, p + take);
    p += take;
    n -= take;
    if (bytes_.size() == kBlock) flush();
  }
}

void OutBuffer::u16(uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  put(b, 2);
}

void OutBuffer::u32(uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  put(b, 4);
}

void OutBuffer::f64(double v) {
  uint64_t bits;
  memcpy(&bits, &v, 8);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(bits >> (8 * i));
  put(b, 8);
}

bool OutBuffer::flush() {
  if (!bytes_.empty()) {
    if (!failed_ && fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size())
      failed_ = true;
    // Emptied even after a failure, so that later writes still find room; failed_ stays set and
    // reports the loss.
    bytes_.clear();
  }
  return !failed_;
}

bool InStream::refill() {
  // Adds the old block's size before it is replaced. Call this only with the buffer used up, or
  // its unread bytes are lost.
  base_ += buf_.size();
  pos_ = 0;
  buf_.resize(kBlock);
  size_t got = fread(buf_.data(), 1, kBlock, file_);
  buf_.resize(got);
  return got > 0;
}

size_t InStream::read(void* dst, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n) {
    if (pos_ == buf_.size() && !refill()) break;
    size_t take = buf_.size() - pos_;
    if (take > n - done) take = n - done;
    memcpy(out + done, buf_.data() + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

size_t InStream::skip(size_t n) {
  size_t done = 0;
  while (done < n) {
    if (pos_ == buf_.size() && !refill()) break;
    size_t take = buf_.size() - pos_;
    if (take > n - done) take = n - done;
    pos_ += take;
    done += take;
  }
  return done;
}

void InStream::stepBack(size_t n) {
  if (n <= pos_) {
    pos_ -= n;
    return;
  }
  // The target is before the buffer, so the file is repositioned, at 0 at the lowest. The buffer
  // is emptied so that the next refill adds nothing to base_.
  uint64_t target = position() > n ? position() - n : 0;
  fseek(file_, static_cast<long>(target), SEEK_SET);
  buf_.clear();
  base_ = target;
  pos_ = 0;
}

bool InStream::atEnd() { return pos_ == buf_.size() && !refill(); }

}  // namespace tb
