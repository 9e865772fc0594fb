// GIF through giflib: the first frame only, read line by line so that nothing beyond it is
// decoded or held.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/picture_codecs.h"

namespace tb::platform::codecs {

namespace {

struct MemoryReader {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int readMemory(GifFileType* gif, GifByteType* dst, int n) {
  auto* m = static_cast<MemoryReader*>(gif->UserData);
  size_t take = m->size - m->at;
  if (n < 0) return 0;
  if (take > static_cast<size_t>(n)) take = static_cast<size_t>(n);
  memcpy(dst, m->data + m->at, take);
  m->at += take;
  return static_cast<int>(take);
}

// The decoder's own texts mean nothing to a user; only running out of memory is told apart.
Fault gifError(int code) {
  return code == D_GIF_ERR_NOT_ENOUGH_MEM ? kNoMemory : kUndecodable;
}

// Finds the first image, taking the transparency index of the control block before it.
Failure toFirstImage(GifFileType* gif, int& transparent) {
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return gifError(gif->Error);
    if (type == IMAGE_DESC_RECORD_TYPE) return {};
    if (type == TERMINATE_RECORD_TYPE) return {kUndecodable, "no image in the GIF file"};
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return gifError(gif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
      // The decoder sets nothing from a block of another length than four: the colour stays.
      GraphicsControlBlock gcb;
      gcb.TransparentColor = transparent;
      DGifExtensionToGCB(block[0], block + 1, &gcb);
      transparent = gcb.TransparentColor;
    }
    while (block) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return gifError(gif->Error);
    }
  }
}

Failure decodeFrame(GifFileType* gif, Raster& out) {
  int transparent = NO_TRANSPARENT_COLOR;
  if (Failure failure = toFirstImage(gif, transparent)) return failure;
  if (DGifGetImageDesc(gif) == GIF_ERROR) return gifError(gif->Error);
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (frame.Width <= 0 || frame.Height <= 0) return {kUndecodable, "empty GIF image"};
  if (!map) return {kUndecodable, "GIF image without colours"};
  // The canvas is the logical screen, grown when a sloppy writer placed the frame outside it.
  const size_t width = static_cast<size_t>(std::max(gif->SWidth, frame.Left + frame.Width));
  const size_t height = static_cast<size_t>(std::max(gif->SHeight, frame.Top + frame.Height));
  if (width * height > maxPixels) return {kUndecodable, "picture too large"};
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.rgb = false;
  out.bytes.assign(width * height * 3, 0xFF);
  std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
  // Interlaced rows arrive in four passes: every 8th from 0, every 8th from 4, then 4th, 2nd.
  static constexpr int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
    for (int y = start; y < frame.Height; y += step) {
      // The header check has walked these codes; should the decoder still fail, the picture
      // is refused, as the Windows service refuses it.
      if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return gifError(gif->Error);
      const size_t row = static_cast<size_t>(frame.Top) + static_cast<size_t>(y);
      uint8_t* dst = out.bytes.data() + (row * width + static_cast<size_t>(frame.Left)) * 3;
      for (int x = 0; x < frame.Width; ++x, dst += 3) {
        const int index = line[static_cast<size_t>(x)];
        if (index == transparent) continue;
        if (index >= map->ColorCount) {
          dst[0] = dst[1] = dst[2] = 0;
          continue;
        }
        const GifColorType& c = map->Colors[index];
        dst[0] = c.Blue;
        dst[1] = c.Green;
        dst[2] = c.Red;
      }
    }
  }
  return {};
}

}  // namespace

Failure decodeGif(const uint8_t* data, size_t size, Raster& out) {
  out = Raster{};
  MemoryReader reader{data, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&reader, readMemory, &error);
  if (!gif) return gifError(error);
  Failure failure = decodeFrame(gif, out);
  DGifCloseFile(gif, &error);
  if (failure) out = Raster{};
  return failure;
}

}  // namespace tb::platform::codecs
