// BMP through stb_image, built with that format alone. It reads no run-length BMPs, so those
// are first expanded into a plain 24-bit BMP in memory.
#include <climits>
#include <cstring>
#include <vector>

#include "platform/little_endian.h"
#include "platform/posix/picture_codecs.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
// Plain statics, not thread-local ones: the actions run one at a time, and thread-local data
// in a library loaded at run time is what the leak checker misreads and crashes on.
#define STBI_NO_THREAD_LOCALS
#include <stb_image.h>

namespace tb::platform::codecs {

namespace {
// The decoder's own texts mean nothing to a user; only running out of memory is told apart.
Fault decoderFault() {
  const char* text = stbi_failure_reason();
  return text && strcmp(text, "outofmem") == 0 ? kNoMemory : kUndecodable;
}

// What the run-length data is read with, from the header.
struct RunLength {
  size_t width = 0, height = 0, colours = 0;
  bool four = false;
  const uint8_t* table = nullptr;  // the palette, four bytes a colour
  const uint8_t* begin = nullptr;  // the coded data, never past the file
  const uint8_t* end = nullptr;
};

bool readRunLength(const uint8_t* data, size_t size, RunLength& r) {
  constexpr size_t kFileHead = 14, kInfo = 40;
  if (size < kFileHead + kInfo) return false;
  const uint8_t* info = data + kFileHead;
  const uint32_t headerSize = u32At(info), offset = u32At(data + 10);
  const int32_t width = static_cast<int32_t>(u32At(info + 4));
  const int32_t height = static_cast<int32_t>(u32At(info + 8));
  const uint32_t compression = u32At(info + 16), coded = u32At(info + 20);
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

// A run-length BMP far larger than its data, straight into a reduced raster: the work follows
// the data, and what it never sets stays black.
void reduceRunLength(const RunLength& r, Raster& out) {
  static constexpr uint8_t kBlack[3] = {0, 0, 0};
  Reducer reducer(r.width, r.height, kReducedSide, kBlack);
  walkRunLength(r, [&](size_t x, size_t y, size_t count, uint8_t first, uint8_t second) {
    const size_t row = r.height - 1 - y;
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
}

}  // namespace

Failure expandRunLength(const uint8_t* data, size_t size, std::vector<uint8_t>& plain) {
  RunLength r;
  if (!readRunLength(data, size, r)) return kUndecodable;
  constexpr size_t kFileHead = 14, kInfo = 40;
  const size_t w = r.width, h = r.height;
  const size_t stride = (w * 3 + 3) & ~size_t{3};
  const size_t pixelsAt = kFileHead + kInfo;
  // 24 bits, so that pixels the data skips or never reaches are black, as the Windows
  // services show them, whatever the palette's first colour.
  plain.assign(pixelsAt + stride * h, 0);
  uint8_t* head = plain.data();
  head[0] = 'B', head[1] = 'M';
  putU32(head + 2, static_cast<uint32_t>(plain.size()));
  putU32(head + 10, static_cast<uint32_t>(pixelsAt));
  putU32(head + 14, kInfo);
  putU32(head + 18, static_cast<uint32_t>(w));
  putU32(head + 22, static_cast<uint32_t>(h));
  putU16(head + 26, 1);
  putU16(head + 28, 24);
  putU32(head + 34, static_cast<uint32_t>(stride * h));
  uint8_t* rows = plain.data() + pixelsAt;
  walkRunLength(r, [&](size_t x, size_t y, size_t count, uint8_t first, uint8_t second) {
    for (size_t k = 0; k < count && x + k < w; ++k) {
      // An index past the palette names no colour: black, like a skipped pixel.
      const uint8_t index = k % 2 ? second : first;
      if (index < r.colours) memcpy(rows + y * stride + (x + k) * 3, r.table + index * 4, 3);
    }
  });
  return {};
}

namespace {

Failure decodePlain(const uint8_t* data, size_t size, Raster& out) {
  if (size > INT_MAX) return kUndecodable;
  const int length = static_cast<int>(size);
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &channels)) return decoderFault();
  // Top-down files give their height as a negative number here.
  const long long rows = height < 0 ? -static_cast<long long>(height) : height;
  if (width <= 0 || rows <= 0) return {kUndecodable, "empty picture"};
  if (static_cast<unsigned long long>(width) * static_cast<unsigned long long>(rows) > maxPixels)
    return kUndecodable;
  stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 3);
  if (!pixels) return decoderFault();
  out.width = width;
  out.height = height;
  out.rgb = true;
  out.bytes.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  stbi_image_free(pixels);
  return {};
}

// stb_image takes the palette to be all that lies between the header and the pixels, and for
// more than 8 bits wants the pixels right after the header. The Windows services take the
// palette the header counts and the pixels where the header puts them, so a gap (or the
// optional palette of a picture of more than 8 bits) is taken out first, as they read it.
Failure decodePacked(const uint8_t* data, size_t size, const PictureLayout& layout, Raster& out) {
  const size_t tables = layout.tablesEnd, pixels = layout.pixelsAt;
  if (tables < 26 || pixels <= tables || pixels > size) return decodePlain(data, size, out);
  std::vector<uint8_t> packed(data, data + tables);
  packed.insert(packed.end(), data + pixels, data + size);
  putU32(packed.data() + 2, static_cast<uint32_t>(packed.size()));
  putU32(packed.data() + 10, static_cast<uint32_t>(tables));
  return decodePlain(packed.data(), packed.size(), out);
}

}  // namespace

Failure decodeBmp(const uint8_t* data, size_t size, Raster& out, const PictureLayout& layout) {
  out = Raster{};
  const bool runLength =
      size >= 54 && u32At(data + 14) >= 40 && (u32At(data + 30) == 1 || u32At(data + 30) == 2);
  if (!runLength) return decodePacked(data, size, layout, out);
  RunLength r;
  if (readRunLength(data, size, r) && !withinBudget(uint64_t{r.width} * r.height, size)) {
    reduceRunLength(r, out);
    return {};
  }
  std::vector<uint8_t> plain;
  if (Failure failure = expandRunLength(data, size, plain)) return failure;
  return decodePlain(plain.data(), plain.size(), out);
}

}  // namespace tb::platform::codecs
