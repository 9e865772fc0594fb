#include "platform/picture.h"

#include <stdio.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/picture_format.h"
#include "platform/posix/picture_codecs.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace tb::platform {

namespace codecs {

size_t maxPixels = kMaxSourcePixels;

namespace {
// A stretch of this many pixels costs about as much as a small photo's whole conversion; past
// it each byte of the file may buy this many more.
constexpr uint64_t kBudgetFloor = uint64_t{1} << 17;
constexpr uint64_t kBudgetPerByte = 64;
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
  sums_.resize(columns_ * lines_ * 3);
  for (size_t j = 0; j < lines_; ++j) {
    const size_t h = std::min(fy_, height - j * fy_);
    for (size_t i = 0; i < columns_; ++i) {
      const auto area = static_cast<int32_t>(h * std::min(fx_, width - i * fx_));
      for (size_t c = 0; c < 3; ++c) sums_[(j * columns_ + i) * 3 + c] = area * fill_[c];
    }
  }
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

void Reducer::rows(size_t y0, size_t y1, const uint8_t* row) {
  y1 = std::min(y1, height_);
  std::vector<int32_t> cells(columns_ * 3, 0);  // the row's share of each cell
  for (size_t x = 0; x < width_; ++x)
    for (size_t c = 0; c < 3; ++c) cells[x / fx_ * 3 + c] += row[x * 3 + c] - fill_[c];
  while (y0 < y1) {
    const size_t next = std::min(y1, (y0 / fy_ + 1) * fy_);
    int32_t* sum = &sums_[y0 / fy_ * columns_ * 3];
    const auto n = static_cast<int32_t>(next - y0);
    for (size_t k = 0; k < cells.size(); ++k) sum[k] += n * cells[k];
    y0 = next;
  }
}

void Reducer::finish(Raster& out, bool rgb) {
  out.width = static_cast<int>(columns_);
  out.height = static_cast<int>(lines_);
  out.rgb = rgb;
  out.bytes.resize(columns_ * lines_ * 3);
  for (size_t j = 0; j < lines_; ++j) {
    const size_t h = std::min(fy_, height_ - j * fy_);
    for (size_t i = 0; i < columns_; ++i) {
      const auto area = static_cast<int32_t>(h * std::min(fx_, width_ - i * fx_));
      for (size_t c = 0; c < 3; ++c) {
        const size_t k = (j * columns_ + i) * 3 + c;
        out.bytes[k] = static_cast<uint8_t>(std::clamp((sums_[k] + area / 2) / area, 0, 255));
      }
    }
  }
  sums_ = {};
}

Failure decodeAny(const uint8_t* data, size_t size, int side, Raster& out,
                  const PictureLayout& layout) {
  switch (pictureFormat(data, size)) {
    case PictureFormat::Jpeg:
      return decodeJpeg(data, size, side, out, layout);
    case PictureFormat::Gif:
      return decodeGif(data, size, out);
    case PictureFormat::Bmp:
      return decodeBmp(data, size, out, layout);
    case PictureFormat::Unknown:
      break;
  }
  return Fault::UnknownFormat;
}

bool stretch(const Raster& in, int side, uint8_t* pixels) {
  const size_t row = static_cast<size_t>(side) * 3;
  std::vector<uint8_t> topDown(row * static_cast<size_t>(side));
  if (!stbir_resize_uint8(in.bytes.data(), in.width, in.height, 0, topDown.data(), side, side, 0,
                          3))
    return false;
  for (int y = 0; y < side; ++y) {
    const uint8_t* src = topDown.data() + static_cast<size_t>(y) * row;
    uint8_t* dst = pixels + static_cast<size_t>(side - 1 - y) * row;
    if (!in.rgb) {
      memcpy(dst, src, row);
      continue;
    }
    for (size_t x = 0; x < row; x += 3) {
      dst[x] = src[x + 2];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x];
    }
  }
  return true;
}

}  // namespace codecs

Failure decodePicture(const uint8_t* data, size_t size, const PictureLayout& layout,
                      unsigned char* pixels, bool& damaged) {
  damaged = false;
  try {
    codecs::Raster raster;
    if (Failure failure = codecs::decodeAny(data, size, kPictureSide, raster, layout))
      return failure;
    damaged = raster.damaged;
    if (!codecs::stretch(raster, kPictureSide, pixels)) return kNoMemory;
    return {};
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

}  // namespace tb::platform
