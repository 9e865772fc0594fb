// The runs of a run-length coded BMP (8 or 4 bits), walked in one place for every decoder that
// reads them: the reduced decoder of every system, and the expander the Linux decoder reads
// them through.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace tb::platform::codecs {

// What the run-length data is read with, from the header.
struct RunLength {
  size_t width = 0, height = 0, colours = 0;
  bool four = false;
  const uint8_t* table = nullptr;  // the palette, four bytes a colour
  const uint8_t* begin = nullptr;  // the coded data, never past the file
  const uint8_t* end = nullptr;
};

// False when the header is not one of a run-length BMP of at most maxPixels pixels whose
// palette and data start inside the file.
bool readRunLength(const uint8_t* data, size_t size, RunLength& r);

// Walks the coded data up to its end code, giving each stretch of pixels it sets as
// `paint(x, y, count, first, second)`: `count` pixels from column x of row y (counted from the
// bottom, as the data does), their indices first, second, first, ... Runs stop at the end of
// their row; a literal's pixels past it are given too, for the caller to drop.
template <typename Paint>
void walkRunLength(const RunLength& r, Paint paint) {
  const uint8_t* p = r.begin;
  size_t x = 0, y = 0;
  while (r.end - p >= 2 && y < r.height) {
    const uint8_t count = p[0], value = p[1];
    p += 2;
    if (count > 0) {
      if (x >= r.width) continue;
      const size_t n = count < r.width - x ? count : r.width - x;
      paint(x, y, n, r.four ? value >> 4 : value, r.four ? value & 15 : value);
      x += n;
    } else if (value == 0) {
      x = 0, ++y;
    } else if (value == 1) {
      break;
    } else if (value == 2) {
      if (r.end - p < 2) break;
      x += p[0], y += p[1];
      p += 2;
    } else {
      // Literal pixels, padded to a whole number of 16-bit words.
      const size_t bytes = r.four ? (value + 1u) / 2 : value;
      const size_t padded = (bytes + 1) & ~size_t{1};
      if (static_cast<size_t>(r.end - p) < bytes) break;
      for (unsigned k = 0; k < value; ++k) {
        const uint8_t index = r.four ? (k % 2 ? p[k / 2] & 15 : p[k / 2] >> 4) : p[k];
        paint(x + k, y, 1, index, index);
      }
      x += value;
      p += padded < static_cast<size_t>(r.end - p) ? padded : static_cast<size_t>(r.end - p);
    }
  }
}

}  // namespace tb::platform::codecs
