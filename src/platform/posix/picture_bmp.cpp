// BMP through stb_image, built with that format alone. It reads no run-length BMPs, so those
// are first expanded into a plain 24-bit BMP in memory.
#include <climits>
#include <cstring>
#include <vector>

#include "platform/little_endian.h"
#include "platform/picture_run_length.h"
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
  std::vector<uint8_t> plain;
  if (Failure failure = expandRunLength(data, size, plain)) return failure;
  return decodePlain(plain.data(), plain.size(), out);
}

}  // namespace tb::platform::codecs
