// What every system's decoders share: the raster a decoder makes, the limit on the pixels it
// makes, the budget that tells a picture whose header claims far more than its data holds,
// and the reducer such a picture is decoded into. Plain C++, so that every system runs it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "platform/picture.h"

namespace tb::platform::codecs {

// Larger pictures are refused rather than decoded: kMaxSourcePixels, which the header check
// has already applied. The fuzz targets lower it, so that each of their runs stays short.
extern size_t maxPixels;

// The side of the raster the decoders reduce to; the stretch to the stored size follows.
constexpr int kReducedSide = kPictureSide;

// A decoded picture, top row first, three bytes a pixel: blue-green-red, or red-green-blue
// when `rgb` is set.
struct Raster {
  int width = 0;
  int height = 0;
  bool rgb = false;
  bool damaged = false;  // the data was damaged; what could be read is there, the rest filled
  std::vector<uint8_t> bytes;
};

// What decoding a picture of `bytes` bytes may cost the whole-picture way, counted in pixels
// made: a real photo costs a few pixels a byte, so more means the header claims far more
// picture than the data holds.
bool withinBudget(uint64_t pixels, size_t bytes);

// Box-averages a picture by whole factors as it is decoded, to a raster of `side` to
// 2 x `side` - 1 pixels a side (or the picture's own size where it is smaller), so that
// neither the memory nor the work of what follows grows with the size a header claims.
// Pixels never given keep `fill`. Rows count from the top; bytes are in the caller's order.
// Exact while a block holds at most 2^20 pixels: a picture of kMaxSourcePixels makes 2^18.
class Reducer {
 public:
  Reducer(size_t width, size_t height, int side, const uint8_t* fill);
  // `count` pixels of three bytes from column x of row y; those outside the picture are
  // dropped.
  void pixels(size_t y, size_t x, const uint8_t* bytes, size_t count);
  // `count` pixels of one colour.
  void span(size_t y, size_t x, size_t count, const uint8_t* colour);
  void finish(Raster& out, bool rgb);

 private:
  void add(size_t cell, size_t count, const uint8_t* colour);
  size_t width_, height_, fx_, fy_, columns_, lines_;
  uint8_t fill_[3];
  std::vector<int32_t> sums_;  // three a cell: how far its pixels add up away from the fill
};

}  // namespace tb::platform::codecs
