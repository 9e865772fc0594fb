/*
 * Has the platform decode a picture file straight into the bitmap's own buffer, marking it held
 * only on success.
 */
#include "images/bitmap.h"

#include <cstdio>
#include <string>

#include "platform/picture.h"
#include "store/workbook.h"

namespace tb {

bool LoadPictureBitmap(PictureBitmap& bitmap, const char* path) {
  FreePictureBitmap(bitmap);
  std::string error;
  bitmap.pixels.resize(platform::kPictureBytes);
  if (!platform::loadPictureRaster(path, bitmap.pixels.data(), error)) {
    // Called directly: `held` is still false here, so FreePictureBitmap would keep the buffer.
    bitmap.release();
    fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  bitmap.held = true;
  bitmap.width = platform::kPictureSide;
  bitmap.height = platform::kPictureSide;
  // Three bytes a pixel: 256 * 256 * 3 = 196608.
  bitmap.size = bitmap.width * bitmap.height * 3;
  return true;
}

void FreePictureBitmap(PictureBitmap& bitmap) {
  if (bitmap.held) bitmap.release();
}

}  // namespace tb
