// A picture file to the one raster a workbook file stores: read, checked, decoded and
// stretched.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace tb {

// One converted picture: 256 x 256, bottom row first, blue-green-red.
struct PictureBitmap {
  std::vector<uint8_t> pixels;
  bool held = false;
  int32_t size = 0;
  int32_t height = 0;
  int32_t width = 0;
  void release();
};

// Reads, checks and converts one picture file to the 256 x 256 raster in `pixels` (room for
// 196608 bytes). False when the picture is to be left out, with the line that says why in
// `message`; true with `message` naming the picture as damaged when only part of it could be
// read, else empty.
bool convertPictureFile(const char* path, unsigned char* pixels, std::string& message);

// Converts the picture file to the 256 x 256 raster. On failure no raster is held, a line
// naming the file goes to the standard error stream, and the answer is false; a damaged
// picture is held, and a line names it too.
bool LoadPictureBitmap(PictureBitmap& bitmap, const char* path);
// Releases the raster, if one is held.
void FreePictureBitmap(PictureBitmap& bitmap);

}  // namespace tb
