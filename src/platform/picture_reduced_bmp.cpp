// A run-length BMP far larger than its data, straight into a reduced raster: the work follows
// the runs, and what they never set stays black, as the Windows services show it. Every other
// BMP holds each of its rows in the file, so it never costs more than its bytes buy.
#include "platform/little_endian.h"
#include "platform/picture_reduced.h"
#include "platform/picture_run_length.h"

namespace tb::platform::codecs {

bool readRunLength(const uint8_t* data, size_t size, RunLength& r) {
  constexpr size_t kFileHead = 14, kInfo = 40;
  if (size < kFileHead + kInfo) return false;
  const uint8_t* info = data + kFileHead;
  const uint32_t headerSize = u32At(info), offset = u32At(data + 10);
  const int32_t width = static_cast<int32_t>(u32At(info + 4));
  const int32_t height = static_cast<int32_t>(u32At(info + 8));
  const uint32_t compression = u32At(info + 16), coded = u32At(info + 20);
  if (compression != 1 && compression != 2) return false;
  r.four = compression == 2;
  uint32_t colours = u32At(info + 32);
  if (colours == 0 || colours > (r.four ? 16u : 256u)) colours = r.four ? 16 : 256;
  if (headerSize < kInfo || width <= 0 || height <= 0 ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > maxPixels)
    return false;
  const size_t palette = kFileHead + headerSize;
  if (palette > size || (size - palette) / 4 < colours || offset > size) return false;
  r.width = static_cast<size_t>(width);
  r.height = static_cast<size_t>(height);
  r.colours = colours;
  r.table = data + palette;
  // The coded data ends where the header says it does, and never past the file.
  r.begin = data + offset;
  r.end = coded && coded < size - offset ? r.begin + coded : data + size;
  return true;
}

uint64_t runLengthWholeCost(const uint8_t* data, size_t size) {
  RunLength r;
  return readRunLength(data, size, r) ? uint64_t{r.width} * r.height : 0;
}

Failure reduceRunLength(const uint8_t* data, size_t size, Raster& out) {
  RunLength r;
  if (!readRunLength(data, size, r)) return kUndecodable;
  static constexpr uint8_t kBlack[3] = {0, 0, 0};
  Reducer reducer(r.width, r.height, kReducedSide, kBlack);
  walkRunLength(r, [&](size_t x, size_t y, size_t count, uint8_t first, uint8_t second) {
    const size_t row = r.height - 1 - y;
    // An index past the palette names no colour: black, like a skipped pixel.
    if (first == second) {
      if (first < r.colours) reducer.span(row, x, count, r.table + first * 4);
      return;
    }
    for (size_t k = 0; k < count; ++k) {
      const uint8_t index = k % 2 ? second : first;
      if (index < r.colours) reducer.span(row, x + k, 1, r.table + index * 4);
    }
  });
  reducer.finish(out, false);
  return {};
}

}  // namespace tb::platform::codecs
