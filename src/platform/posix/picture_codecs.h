// The decoders behind decodePicture on this system, one per format, each over bytes in memory
// so that they can also be fed directly (the fuzz target does).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "platform/failure.h"
#include "platform/picture.h"
#include "platform/picture_reduce.h"

namespace tb::platform::codecs {

// JPEG, decoded with DCT scaling at the smallest size that is still at least `side` pixels
// in both directions (full size when the picture is smaller).
Failure decodeJpeg(const uint8_t* data, size_t size, int side, Raster& out);
// GIF: the first frame on its logical screen; transparent and uncovered pixels are white.
Failure decodeGif(const uint8_t* data, size_t size, Raster& out);
// BMP, any depth the format has, bottom-up or top-down rows, run-length coded or not.
// `layout`, where known, puts the palette and the pixels where the header does.
Failure decodeBmp(const uint8_t* data, size_t size, Raster& out, const PictureLayout& layout = {});
// A run-length coded BMP (8 or 4 bits) as a plain 24-bit BMP of its colours in `plain`.
// Never reads past `size` or past the coded size the header gives, never writes outside the
// picture; pixels the data leaves out are black.
Failure expandRunLength(const uint8_t* data, size_t size, std::vector<uint8_t>& plain);

// Picks the decoder by the first bytes; a failure when none fits or it fails. A picture whose
// whole decoding would cost more than its bytes buy goes to the portable reduced decoders
// (platform/picture_reduced.h), as on every system.
Failure decodeAny(const uint8_t* data, size_t size, int side, Raster& out,
                  const PictureLayout& layout = {});

// Stretches to side x side pixels into `pixels` (side x side x 3 bytes): bottom row first,
// blue-green-red, no row padding.
bool stretch(const Raster& in, int side, uint8_t* pixels);

}  // namespace tb::platform::codecs
