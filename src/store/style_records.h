// The FONT and XF record bodies as the style table holds them, so that a style is written and
// read by copying its bytes. Here in the store, which holds them, below the record code.
#pragma once
#include <stdint.h>

namespace tb {

#pragma pack(push, 1)
// Laid out like the body of a FONT record, with a fixed 32-byte name.
struct FontRecord {
  uint16_t Height;
  uint16_t Options;
  uint16_t ColorIndex;
  uint8_t NameLength;
  char FontName[32];
};
// Exactly the body of an XF record.
struct XfRecord {
  uint8_t FontIndex;
  uint8_t FormatIndex;
  uint8_t Protection;
  uint8_t UsedFlags;
  uint16_t Alignment;
  uint16_t Background;
  uint8_t BorderTop;
  uint8_t BorderLeft;
  uint8_t BorderBottom;
  uint8_t BorderRight;
};
#pragma pack(pop)
static_assert(sizeof(FontRecord) == 39);
static_assert(sizeof(XfRecord) == 12);

}  // namespace tb
