#include "platform/picture_reduce.h"

#include <algorithm>
#include <cstring>

#include "platform/picture_format.h"
#include "platform/picture_reduced.h"

namespace tb::platform::codecs {

size_t maxPixels = kMaxSourcePixels;

namespace {
// A stretch of this many pixels costs about as much as a small photo's whole conversion; past
// it each byte of the file may buy this many more.
constexpr uint64_t kBudgetFloor = uint64_t{1} << 17;
constexpr uint64_t kBudgetPerByte = 64;

// Dividing by a block's area as a multiplication: the quotient of any total up to 256 times
// the area, rounded down, exactly, while the area is at most 2^20.
struct Divisor {
  int64_t area;
  uint64_t inverse;
};
constexpr int kInverseBits = 48;

Divisor divisor(size_t width, size_t height) {
  const auto area = static_cast<int64_t>(width * height);
  const uint64_t whole = uint64_t{1} << kInverseBits;
  return {area, (whole + static_cast<uint64_t>(area) - 1) / static_cast<uint64_t>(area)};
}
}  // namespace

bool withinBudget(uint64_t pixels, size_t bytes) {
  return pixels <= kBudgetFloor + kBudgetPerByte * bytes;
}

Reducer::Reducer(size_t width, size_t height, int side, const uint8_t* fill)
    : width_(width), height_(height) {
  const size_t s = static_cast<size_t>(side);
  fx_ = std::max<size_t>(1, width / s);
  fy_ = std::max<size_t>(1, height / s);
  columns_ = (width + fx_ - 1) / fx_;
  lines_ = (height + fy_ - 1) / fy_;
  memcpy(fill_, fill, 3);
  sums_.assign(columns_ * lines_ * 3, 0);
}

void Reducer::add(size_t cell, size_t count, const uint8_t* colour) {
  int32_t* sum = &sums_[cell * 3];
  for (int c = 0; c < 3; ++c) sum[c] += static_cast<int32_t>(count) * (colour[c] - fill_[c]);
}

void Reducer::pixels(size_t y, size_t x, const uint8_t* bytes, size_t count) {
  if (y >= height_ || x >= width_) return;
  count = std::min(count, width_ - x);
  const size_t line = y / fy_ * columns_;
  for (size_t k = 0; k < count; ++k) add(line + (x + k) / fx_, 1, bytes + 3 * k);
}

void Reducer::span(size_t y, size_t x, size_t count, const uint8_t* colour) {
  if (y >= height_ || x >= width_) return;
  const size_t end = x + std::min(count, width_ - x);
  const size_t line = y / fy_ * columns_;
  while (x < end) {
    const size_t next = std::min(end, (x / fx_ + 1) * fx_);
    add(line + x / fx_, next - x, colour);
    x = next;
  }
}

void Reducer::finish(Raster& out, bool rgb) {
  out.width = static_cast<int>(columns_);
  out.height = static_cast<int>(lines_);
  out.rgb = rgb;
  out.bytes.resize(columns_ * lines_ * 3);
  // A block is whole, or cut by the right edge, the bottom edge or both: four areas at most.
  const size_t lastWidth = width_ - (columns_ - 1) * fx_;
  const size_t lastHeight = height_ - (lines_ - 1) * fy_;
  const Divisor areas[2][2] = {{divisor(fx_, fy_), divisor(lastWidth, fy_)},
                               {divisor(fx_, lastHeight), divisor(lastWidth, lastHeight)}};
  size_t k = 0;
  for (size_t j = 0; j < lines_; ++j) {
    const Divisor* line = areas[j + 1 == lines_ ? 1 : 0];
    for (size_t i = 0; i < columns_; ++i) {
      const Divisor& d = line[i + 1 == columns_ ? 1 : 0];
      for (size_t c = 0; c < 3; ++c, ++k) {
        // The block's pixels added up, rounded to the nearest.
        const int64_t total = d.area * fill_[c] + sums_[k] + d.area / 2;
        const uint64_t value = static_cast<uint64_t>(std::max<int64_t>(total, 0)) * d.inverse;
        out.bytes[k] = static_cast<uint8_t>(std::min<uint64_t>(value >> kInverseBits, 255));
      }
    }
  }
  sums_ = {};
}

bool needsReducing(const uint8_t* data, size_t size) {
  uint64_t cost = 0;
  switch (pictureFormat(data, size)) {
    case PictureFormat::Jpeg:
      cost = jpegWholeCost(data, size);
      break;
    case PictureFormat::Gif:
      cost = gifWholeCost(data, size);
      break;
    case PictureFormat::Bmp:
      cost = runLengthWholeCost(data, size);
      break;
    case PictureFormat::Unknown:
      break;
  }
  return cost > 0 && !withinBudget(cost, size);
}

Failure decodeReduced(const uint8_t* data, size_t size, Raster& out) {
  out = Raster{};
  Failure failure = Fault::UnknownFormat;
  switch (pictureFormat(data, size)) {
    case PictureFormat::Jpeg:
      failure = reduceJpeg(data, size, out);
      break;
    case PictureFormat::Gif:
      failure = reduceGif(data, size, out);
      break;
    case PictureFormat::Bmp:
      failure = reduceRunLength(data, size, out);
      break;
    case PictureFormat::Unknown:
      break;
  }
  if (failure) out = Raster{};
  return failure;
}

}  // namespace tb::platform::codecs
