// The header check every picture passes, then what a picture that passes meets on Linux: the
// run-length expander and the decoders (the reduced ones for a picture that claims far more
// than its data holds), stretched small. No header that passes may crash, hang or overrun a
// decoder.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "images/picture_header.h"
#include "platform/picture_reduced.h"
#include "platform/posix/picture_codecs.h"

using namespace tb::platform::codecs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tb::PictureHeader header;
  const bool passes = !tb::checkPictureHeader(data, size, header);
  // The expander sees every input, also one the check would refuse.
  std::vector<uint8_t> plain;
  expandRunLength(data, size, plain);
  if (!passes) return 0;
  // A picture that claims far more than its data holds goes to the reduced decoders, whose
  // work follows the data: they get the largest pictures there are, the others small ones.
  maxPixels = tb::platform::kMaxSourcePixels;
  if (!needsReducing(data, size)) maxPixels = size_t{1} << 18;
  if (uint64_t{header.width} * header.height > maxPixels) return 0;
  // A small stretch runs the same code as the full one at a fraction of the cost.
  constexpr int kSide = 32;
  std::vector<uint8_t> pixels(kSide * kSide * 3);
  Raster raster;
  if (!decodeAny(data, size, 256, raster, header.layout)) stretch(raster, kSide, pixels.data());
  return 0;
}
