// The check every picture file passes before any decoder sees its bytes, the same on every
// system: the format from the first bytes, then the header's sizes, dimensions, depth,
// compression and data offset against the size of the file, and one limit on the pixels of
// the source picture. Decoders differ between systems; this keeps their verdicts alike and
// keeps hostile headers away from them.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/failure.h"
#include "platform/picture.h"
#include "platform/picture_format.h"

namespace tb {

struct PictureHeader {
  PictureFormat format = PictureFormat::Unknown;
  uint32_t width = 0;  // of the source picture; for a GIF, of its canvas
  uint32_t height = 0;
  std::string damage;  // why it can be shown only in part; "" when it looks whole
  // For a JPEG cut short: its bytes to keep, and the end it lost, so that every system's
  // decoder shows what arrived instead of some giving up on it.
  size_t whole = 0;
  std::string ending;
  platform::PictureLayout layout;  // where the parts a decoder reads start
};

// No failure when a decoder may be given the bytes; else the picture's: UnknownFormat, or
// Undecodable with the check's words for what is wrong, without the file's name.
Failure checkPictureHeader(const uint8_t* data, size_t size, PictureHeader& header);

}  // namespace tb
