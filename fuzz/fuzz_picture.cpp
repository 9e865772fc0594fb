// Decodes arbitrary bytes as each picture format in turn, with the Linux decoders and with the
// portable reduced ones, and stretches what decodes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/picture_reduced.h"
#include "platform/posix/picture_codecs.h"

using namespace tb::platform::codecs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tb::Failure (*const decoders[])(const uint8_t*, size_t, Raster&) = {
      [](const uint8_t* d, size_t n, Raster& r) { return decodeJpeg(d, n, 256, r); },
      decodeGif,
      [](const uint8_t* d, size_t n, Raster& r) { return decodeBmp(d, n, r); },
  };
  // The reduced decoders' work follows the data, whatever size a header claims; they are
  // given the largest pictures there are.
  tb::Failure (*const reduced[])(const uint8_t*, size_t, Raster&) = {reduceJpeg, reduceGif,
                                                                     reduceRunLength};
  // A small stretch runs the same code as the full one at a fraction of the cost.
  constexpr int kSide = 32;
  std::vector<uint8_t> pixels(kSide * kSide * 3);
  maxPixels = size_t{1} << 18;
  for (auto decode : decoders) {
    Raster raster;
    if (!decode(data, size, raster)) stretch(raster, kSide, pixels.data());
  }
  maxPixels = tb::platform::kMaxSourcePixels;
  for (auto decode : reduced) {
    Raster raster;
    if (!decode(data, size, raster)) stretch(raster, kSide, pixels.data());
  }
  needsReducing(data, size);
  return 0;
}
