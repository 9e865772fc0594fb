// The compressed codes of a GIF image, read in one place for the portable check and the
// reduced decoder: both take the same codes for sound and stop at the same one.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tb {

// The data sub-blocks of one block, read as a stream of bits, low bit first.
struct SubBlockBits {
  const uint8_t* data;
  size_t size;
  size_t pos;          // the next byte to take
  size_t left = 0;     // bytes still in the current sub-block
  bool ended = false;  // the terminating empty sub-block has been taken
  uint32_t bits = 0;
  int count = 0;

  // The next code of `width` bits, or -1 when the blocks or the file end first.
  int take(int width) {
    while (count < width) {
      if (left == 0) {
        if (ended || pos >= size) return -1;
        left = data[pos++];
        if (left == 0) return ended = true, -1;
        if (left > size - pos) return -1;
      }
      bits |= static_cast<uint32_t>(data[pos++]) << count;
      count += 8;
      --left;
    }
    const int code = static_cast<int>(bits & ((1u << width) - 1));
    bits >>= width;
    count -= width;
    return code;
  }
};

// The table of strings of pixel indices the codes build, entry by entry as they come.
class LzwTable {
 public:
  static constexpr int kMaxCodes = 4096;
  static constexpr int kCut = -1;      // the data or the sub-blocks end, or the end code comes
  static constexpr int kDamaged = -2;  // a code names an entry not made yet

  // `codeSize` from 2 to 8, as the image's data gives it.
  explicit LzwTable(int codeSize) : codeSize_(codeSize), clear_(1 << codeSize) {
    for (int c = 0; c < clear_; ++c) {
      first_[c] = suffix_[c] = static_cast<uint8_t>(c);
      length_[c] = 1;
    }
    reset();
  }

  // The next code: the length of its string, with its indices in `string` (room for
  // kMaxCodes) where one is given; 0 for a clear code, or kCut or kDamaged.
  int next(SubBlockBits& in, uint8_t* string) {
    const int code = in.take(width_);
    if (code < 0 || code == clear_ + 1) return kCut;
    if (code == clear_) return reset(), 0;
    // A code may name the entry about to be made (the previous string and its own first
    // index), never one past it; right after a clear code, no entry at all.
    if (code > next_ || (code == next_ && previous_ < 0)) return kDamaged;
    const int known = code == next_ ? previous_ : code;
    int n = length_[known];
    if (string) {
      int at = known;
      for (int k = n; k-- > 0; at = prefix_[at]) string[k] = suffix_[at];
      if (code == next_) string[n] = first_[known];
    }
    if (code == next_) ++n;
    if (previous_ >= 0 && next_ < kMaxCodes) {
      prefix_[next_] = static_cast<uint16_t>(previous_);
      suffix_[next_] = first_[known];
      first_[next_] = first_[previous_];
      length_[next_] = static_cast<uint16_t>(length_[previous_] + 1);
      if (++next_ == 1 << width_ && width_ < 12) ++width_;
    }
    previous_ = code;
    return n;
  }

 private:
  void reset() {
    next_ = clear_ + 2;
    width_ = codeSize_ + 1;
    previous_ = -1;
  }

  int codeSize_, clear_, next_ = 0, width_ = 0, previous_ = -1;
  uint16_t prefix_[kMaxCodes] = {}, length_[kMaxCodes] = {};
  uint8_t suffix_[kMaxCodes] = {}, first_[kMaxCodes] = {};
};

}  // namespace tb
