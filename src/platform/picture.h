// Turning a picture into the one raster the workbook file stores. Each system decodes with
// its own services behind this function (posix/ and win32/ beside this header); the checks
// that must agree between systems come before it, in portable code.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/failure.h"

namespace tb::platform {

constexpr int kPictureSide = 256;
constexpr size_t kPictureBytes = static_cast<size_t>(kPictureSide) * kPictureSide * 3;
// Larger source pictures are refused on every system: 8192 x 8192 pixels.
constexpr uint64_t kMaxSourcePixels = uint64_t{1} << 26;

// What a system's decoder step answers when it fails, the same on every system: no decoder's
// own text reaches the user.
inline constexpr Fault kUndecodable = Fault::Undecodable;
inline constexpr Fault kNoMemory = Fault::NoMemory;

// Where the parts of a picture start that the portable check found, for a decoder that is to
// read them as the check did; 0 where not known.
struct PictureLayout {
  size_t frameAt = 0;    // JPEG: the frame header's body
  size_t scanAt = 0;     // JPEG: the first scan's coded data
  size_t tablesEnd = 0;  // BMP: the end of the bit masks and the palette the header counts
  size_t pixelsAt = 0;   // BMP: the pixel data
};

// Decodes a JPEG, GIF (first frame) or BMP picture whose header has passed the portable check
// and stretches it to kPictureSide x kPictureSide pixels: bottom row first, each pixel blue,
// green, red, no row padding, into `pixels`, which has room for kPictureBytes. A failure when
// it cannot be decoded; `damaged` is set when the decoder met damaged data and still made a
// picture of what it could read.
Failure decodePicture(const uint8_t* data, size_t size, const PictureLayout& layout,
                      unsigned char* pixels, bool& damaged);

}  // namespace tb::platform
