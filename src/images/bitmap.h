// The one converted picture of a workbook, filled from a picture file.
#pragma once

#include "store/workbook.h"

namespace tb {

// Converts the picture file to the 256 x 256 raster. On failure no raster is held, a line
// naming the file goes to the standard error stream, and the answer is false.
bool LoadPictureBitmap(PictureBitmap& bitmap, const char* path);
// Releases the raster, if one is held.
void FreePictureBitmap(PictureBitmap& bitmap);

}  // namespace tb
