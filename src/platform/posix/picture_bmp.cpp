// BMP through stb_image, built with that format alone.
#include <climits>

#include "platform/posix/picture_codecs.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

namespace tb::platform::codecs {

namespace {
const char* failure() {
  const char* text = stbi_failure_reason();
  return text ? text : "damaged BMP file";
}
}  // namespace

bool decodeBmp(const uint8_t* data, size_t size, Raster& out, std::string& why) {
  out = Raster{};
  if (size > INT_MAX) return why = "picture too large", false;
  const int length = static_cast<int>(size);
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &width, &height, &channels))
    return why = failure(), false;
  // Top-down files give their height as a negative number here.
  const long long rows = height < 0 ? -static_cast<long long>(height) : height;
  if (width <= 0 || rows <= 0) return why = "empty picture", false;
  if (static_cast<unsigned long long>(width) * static_cast<unsigned long long>(rows) > maxPixels)
    return why = "picture too large", false;
  stbi_uc* pixels = stbi_load_from_memory(data, length, &width, &height, &channels, 3);
  if (!pixels) return why = failure(), false;
  out.width = width;
  out.height = height;
  out.rgb = true;
  out.bytes.assign(pixels, pixels + static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  stbi_image_free(pixels);
  return true;
}

}  // namespace tb::platform::codecs
