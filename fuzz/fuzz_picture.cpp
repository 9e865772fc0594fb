// Decodes arbitrary bytes as each picture format in turn, and stretches what decodes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/picture_codecs.h"

using namespace tb::platform::codecs;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool (*const decoders[])(const uint8_t*, size_t, Raster&, std::string&) = {
      [](const uint8_t* d, size_t n, Raster& r, std::string& why) {
        return decodeJpeg(d, n, 256, r, why);
      },
      decodeGif,
      [](const uint8_t* d, size_t n, Raster& r, std::string& why) {
        return decodeBmp(d, n, r, why);
      },
  };
  maxPixels = size_t{1} << 18;
  // A small stretch runs the same code as the full one at a fraction of the cost.
  constexpr int kSide = 32;
  std::vector<uint8_t> pixels(kSide * kSide * 3);
  for (auto decode : decoders) {
    Raster raster;
    std::string why;
    if (decode(data, size, raster, why)) stretch(raster, kSide, pixels.data());
  }
  return 0;
}
