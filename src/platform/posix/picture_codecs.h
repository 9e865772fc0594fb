// The decoders behind decodePicture on this system, one per format, each over bytes in memory
// so that they can also be fed directly (the fuzz target does).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "platform/failure.h"
#include "platform/picture.h"

namespace tb::platform::codecs {

// Larger pictures are refused rather than decoded: kMaxSourcePixels, which the header check
// has already applied. The fuzz target lowers it, so that each of its runs stays short.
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

// JPEG, decoded with DCT scaling at the smallest size that is still at least `side` pixels
// in both directions (full size when the picture is smaller).
// `layout`, where known, lets a frame far larger than its data be decoded as far as the data
// reaches.
Failure decodeJpeg(const uint8_t* data, size_t size, int side, Raster& out,
                   const PictureLayout& layout = {});
// GIF: the first frame on its logical screen; transparent and uncovered pixels are white.
Failure decodeGif(const uint8_t* data, size_t size, Raster& out);
// BMP, any depth the format has, bottom-up or top-down rows, run-length coded or not.
// `layout`, where known, puts the palette and the pixels where the header does.
Failure decodeBmp(const uint8_t* data, size_t size, Raster& out, const PictureLayout& layout = {});
// A run-length coded BMP (8 or 4 bits) as a plain 24-bit BMP of its colours in `plain`.
// Never reads past `size` or past the coded size the header gives, never writes outside the
// picture; pixels the data leaves out are black.
Failure expandRunLength(const uint8_t* data, size_t size, std::vector<uint8_t>& plain);

// What decoding a picture of `bytes` bytes may cost the whole-picture way, counted in pixels
// made: a real photo costs a few pixels a byte, so more means the header claims far more
// picture than the data holds.
bool withinBudget(uint64_t pixels, size_t bytes);

// Box-averages a picture by whole factors as it is decoded, to a raster of `side` to
// 2 x `side` - 1 pixels a side (or the picture's own size where it is smaller), so that
// neither the memory nor the work of what follows grows with the size a header claims.
// Pixels never given keep `fill`. Rows count from the top; bytes are in the caller's order.
class Reducer {
 public:
  Reducer(size_t width, size_t height, int side, const uint8_t* fill);
  // `count` pixels of three bytes from column x of row y; those outside the picture are
  // dropped.
  void pixels(size_t y, size_t x, const uint8_t* bytes, size_t count);
  // `count` pixels of one colour.
  void span(size_t y, size_t x, size_t count, const uint8_t* colour);
  // Rows y0 to y1 (excluded) alike, each `row`, a whole row of the picture.
  void rows(size_t y0, size_t y1, const uint8_t* row);
  void finish(Raster& out, bool rgb);

 private:
  void add(size_t cell, size_t count, const uint8_t* colour);
  size_t width_, height_, fx_, fy_, columns_, lines_;
  uint8_t fill_[3];
  std::vector<int32_t> sums_;  // three a cell; the fill's share is counted in from the start
};

// Picks the decoder by the first bytes; a failure when none fits or it fails.
Failure decodeAny(const uint8_t* data, size_t size, int side, Raster& out,
                  const PictureLayout& layout = {});

// Stretches to side x side pixels into `pixels` (side x side x 3 bytes): bottom row first,
// blue-green-red, no row padding.
bool stretch(const Raster& in, int side, uint8_t* pixels);

}  // namespace tb::platform::codecs
