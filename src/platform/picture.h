// Turning a picture file into the one raster the workbook file stores. Each system decodes
// with its own services behind this function (posix/ and win32/ beside this header).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace tb::platform {

constexpr int kPictureSide = 256;
constexpr size_t kPictureBytes = static_cast<size_t>(kPictureSide) * kPictureSide * 3;

// Decodes a JPEG, GIF (first frame) or BMP file, recognised by its content, and stretches it
// to kPictureSide x kPictureSide pixels: bottom row first, each pixel blue, green, red, no
// row padding, into `pixels`, which has room for kPictureBytes. On failure `error` holds one
// line naming the file: "Can't open file <path>" when it cannot be read, else a short reason
// why it cannot be decoded.
bool loadPictureRaster(const char* path, unsigned char* pixels, std::string& error);

}  // namespace tb::platform
