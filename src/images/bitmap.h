// The one converted picture, tb::workbook.picture, filled from a picture file.
#pragma once

namespace tb {

// Converts the picture file to the 256 x 256 raster. On failure no raster is held, a line
// naming the file goes to the standard error stream, and the answer is false.
bool LoadPictureBitmap(const char* path);
// Releases the raster, if one is held.
void FreePictureBitmap();

}  // namespace tb
