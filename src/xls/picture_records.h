// The records of one picture block: OBJ anchors the picture to cells, IMDATA starts its
// bitmap and CONTINUE records carry the rest. Every block has the same length, because
// every picture is the same 256 x 256 raster; readers take blocks by that length.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>

namespace tb {
class OutBuffer;
}

namespace tb::xls {

class RecordReader;

// The head is the OBJ record and the start of the IMDATA record up to its first pixel.
constexpr size_t kPictureHeadBytes = 80;
constexpr size_t kPictureBlockBytes = 197068;

// The cells a picture covers, 0-based, edge to edge.
struct PictureAnchor {
  uint16_t leftColumn;
  uint16_t topRow;
  uint16_t rightColumn;
  uint16_t bottomRow;
};

// The bitmap of a block: bottom row first, blue-green-red, width x height x 3 bytes.
struct PictureRaster {
  const uint8_t* pixels;
  int32_t size;
  int32_t width;
  int32_t height;
};

// Appends one picture block with the given picture number.
void putPictureBlock(OutBuffer& out, uint8_t number, const PictureAnchor& anchor,
                     const PictureRaster& raster);

// OBJ: the picture number and the cells the picture covers.
constexpr size_t kObjBody = 52;
struct PictureObject {
  uint8_t number;  // a u32 in the record, of which pictures use the low byte
  PictureAnchor anchor;
};
// The column fields are taken by their low byte.
bool parseObj(const uint8_t* body, size_t length, PictureObject& object);

// Reads the picture block of the reader's next records into `block` (kPictureBlockBytes bytes,
// as they stand in the file): OBJ, IMDATA and CONTINUE records, each checked by the reader
// and of the one length it has in a block, and the bitmap head every block has. "" when the
// block checks, else what does not.
std::string readPictureBlock(RecordReader& reader, uint8_t* block);

// A stored block is kept and copied whole, unchanged (pictures.cpp), so the heads of stored
// blocks are read in place.
// The picture number of a block head.
uint8_t parsePictureNumber(const uint8_t* head);
// The anchor of a block head.
PictureAnchor parsePictureAnchor(const uint8_t* head);

}  // namespace tb::xls
