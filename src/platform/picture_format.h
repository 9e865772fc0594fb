// The picture formats a workbook takes, told by their first bytes. The portable check and each
// system's decoders ask this one function, so they never disagree on what a file is.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace tb {

enum class PictureFormat { Jpeg, Gif, Bmp, Unknown };

inline PictureFormat pictureFormat(const uint8_t* data, size_t size) {
  auto starts = [&](const char* magic, size_t n) {
    return size >= n && memcmp(data, magic, n) == 0;
  };
  if (starts("\xFF\xD8", 2)) return PictureFormat::Jpeg;
  if (starts("GIF8", 4)) return PictureFormat::Gif;
  if (starts("BM", 2)) return PictureFormat::Bmp;
  return PictureFormat::Unknown;
}

}  // namespace tb
