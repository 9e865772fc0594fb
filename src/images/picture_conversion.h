// A picture file to the one raster a workbook file stores: read, checked, decoded and
// stretched. Nothing here prints: the save tells what became of each picture.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "platform/failure.h"

namespace tb {

// One converted picture: 256 x 256, bottom row first, blue-green-red.
struct PictureBitmap {
  std::vector<uint8_t> pixels;
  bool held = false;
  int32_t size = 0;
  int32_t height = 0;
  int32_t width = 0;
  std::string damage;  // why only part of the picture could be read; "" when it is whole
  void release();
};

// Reads, checks and converts one picture file to the 256 x 256 raster in `pixels` (room for
// 196608 bytes). A failure says why the picture is left out; with none, `damage` names what
// was damaged when only part of it could be read, else is "".
Failure convertPictureFile(const char* path, unsigned char* pixels, std::string& damage);
// Whether a conversion's failure is the picture's own (not a regular file, bytes or a picture
// that cannot be had), told as a picture left out; any other is the open's refusal of the
// file.
bool pictureLeftOut(const Failure& failure);

// Converts the picture file to the 256 x 256 raster. On failure no raster is held; a damaged
// picture is held with its damage.
Failure LoadPictureBitmap(PictureBitmap& bitmap, const char* path);
// Releases the raster, if one is held.
void FreePictureBitmap(PictureBitmap& bitmap);

}  // namespace tb
