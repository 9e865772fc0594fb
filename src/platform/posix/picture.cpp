/*
 * Turns a picture's bytes into a square in two steps: decodeAny fills a Raster at the size its
 * decoder gives, then stretch scales that without keeping its proportions. The caller's pixels are
 * written only after scaling has succeeded, so a failure leaves them untouched.
 */
#include "platform/picture.h"

#include <stdio.h>

#include <cstring>
#include <new>

#include "platform/picture_format.h"
#include "platform/picture_reduced.h"
#include "platform/posix/picture_codecs.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image_resize.h>

namespace tb::platform {

namespace codecs {

Failure decodeAny(const uint8_t* data, size_t size, int side, Raster& out,
                  const PictureLayout& layout) {
  if (needsReducing(data, size)) return decodeReduced(data, size, out);
  switch (pictureFormat(data, size)) {
    // Only JPEG uses `side`; GIF and BMP come back at full size and leave the shrinking to
    // stretch.
    case PictureFormat::Jpeg:
      return decodeJpeg(data, size, side, out);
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
  // The zero strides mean tightly packed rows, so `in.bytes` must hold width * height * 3 bytes.
  if (!stbir_resize_uint8(in.bytes.data(), in.width, in.height, 0, topDown.data(), side, side, 0,
                          3))
    return false;
  for (int y = 0; y < side; ++y) {
    const uint8_t* src = topDown.data() + static_cast<size_t>(y) * row;
    // With side 32, row 0 lands in row 31.
    uint8_t* dst = pixels + static_cast<size_t>(side - 1 - y) * row;
    if (!in.rgb) {
      memcpy(dst, src, row);
      continue;
    }
    // RGB 10, 20, 30 becomes 30, 20, 10.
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
    // Vectors that cannot grow throw; callers get a Failure instead.
    return kNoMemory;
  }
}

}  // namespace tb::platform
