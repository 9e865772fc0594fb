// Pictures whose whole decoding would cost far more than their bytes buy (a header that claims
// 8192 x 8192 pixels over a few hundred bytes), decoded from the data present straight into a
// Reducer, by the same code on every system: so that their verdict, and nearly their pixels,
// are the same everywhere, and their cost follows their bytes. Every other picture goes to the
// system's own decoder.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/failure.h"
#include "platform/picture_reduce.h"

namespace tb::platform::codecs {

// True when decoding the picture whole would cost more than its bytes buy (withinBudget), by
// what its header claims; such a picture is for decodeReduced.
bool needsReducing(const uint8_t* data, size_t size);

// Picks the reduced decoder by the first bytes. Each decoder takes any picture of its format,
// within budget or not, and refuses as the systems' decoders do (kUndecodable, with a few
// words of their own at times); none reads outside `data`.
Failure decodeReduced(const uint8_t* data, size_t size, Raster& out);

// A JPEG, baseline or progressive, at an eighth of its size: each 8 x 8 block its average, the
// DC coefficient, with the AC coefficients decoded only to be passed over (and the AC scans of
// a progressive file skipped). Blocks the data never reaches are mid-grey.
Failure reduceJpeg(const uint8_t* data, size_t size, Raster& out);
// A GIF's first frame on its logical screen, white where the frame does not cover it or is
// transparent.
Failure reduceGif(const uint8_t* data, size_t size, Raster& out);
// A run-length coded BMP up to its end code; what the runs never set is black.
Failure reduceRunLength(const uint8_t* data, size_t size, Raster& out);

// What the whole-picture decoders would make of each, in pixels; 0 where the header cannot be
// read (the decoder then refuses the picture itself).
uint64_t jpegWholeCost(const uint8_t* data, size_t size);
uint64_t gifWholeCost(const uint8_t* data, size_t size);
uint64_t runLengthWholeCost(const uint8_t* data, size_t size);

}  // namespace tb::platform::codecs
