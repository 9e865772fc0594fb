#include "platform/picture.h"

#include <stdio.h>

#include <cstring>
#include <new>

#include "platform/picture_format.h"
#include "platform/posix/picture_codecs.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace tb::platform {

namespace codecs {

size_t maxPixels = kMaxSourcePixels;

bool decodeAny(const uint8_t* data, size_t size, int side, Raster& out, std::string& why) {
  switch (pictureFormat(data, size)) {
    case PictureFormat::Jpeg:
      return decodeJpeg(data, size, side, out, why);
    case PictureFormat::Gif:
      return decodeGif(data, size, out, why);
    case PictureFormat::Bmp:
      return decodeBmp(data, size, out, why);
    case PictureFormat::Unknown:
      break;
  }
  why = kNotAPicture;
  return false;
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

bool decodePicture(const uint8_t* data, size_t size, unsigned char* pixels, bool& damaged,
                   std::string& why) {
  damaged = false;
  try {
    codecs::Raster raster;
    if (!codecs::decodeAny(data, size, kPictureSide, raster, why)) return false;
    damaged = raster.damaged;
    if (!codecs::stretch(raster, kPictureSide, pixels)) return why = kNoMemory, false;
    return true;
  } catch (const std::bad_alloc&) {
    return why = kNoMemory, false;
  }
}

}  // namespace tb::platform
