#include "xls/picture_records.h"

#include <cstring>

#include "xls/record_reader.h"
#include "xls/records.h"

namespace tb::xls {

namespace {

constexpr size_t kImdataHead = 20;  // format, environment, data length, bitmap core header
constexpr size_t kImdataPixels = 2056;
constexpr size_t kContinuePixels = 2068;
constexpr uint16_t kBitmapFormat = 9;  // Windows bitmap
constexpr uint32_t kCoreHeaderBytes = 12;

// OBJ: a picture object spanning the anchor cells from edge to edge, drawn without fill.
void putObj(OutBuffer& out, uint8_t number, const PictureAnchor& a) {
  uint8_t body[kObjBody] = {};
  body[0] = number;          // picture number, a u32 whose high bytes stay 0
  putU16(body + 4, 8);       // object type: picture
  putU16(body + 6, 1);       // object identifier
  putU16(body + 8, 0x0614);  // option flags
  putU16(body + 10, a.leftColumn);
  putU16(body + 14, a.topRow);
  putU16(body + 18, a.rightColumn);
  putU16(body + 20, 0x0400);  // to the right edge of that column, in 1/1024 of its width
  putU16(body + 22, a.bottomRow);
  putU16(body + 24, 0x0100);  // to the bottom edge of that row, in 1/256 of its height
  const uint8_t fillAndLine[8] = {9, 9, 0, 0, 8, 0xFF, 1, 0};
  memcpy(body + 30, fillAndLine, sizeof fillAndLine);
  putU16(body + 40, kBitmapFormat);
  putU16(body + 50, 1);  // picture flags
  writeRecord(out, OBJ, body, sizeof body);
}

// The start of an IMDATA body: format, environment, the bitmap's core header. The image data
// length counts the bytes of this record and of the CONTINUE records after it.
void putImdataHead(uint8_t* body, int32_t size, int32_t width, int32_t height) {
  putU16(body, kBitmapFormat);
  putU16(body + 2, 1);  // environment: Windows
  putU32(body + 4, static_cast<uint32_t>(size) + kCoreHeaderBytes);
  putU32(body + 8, kCoreHeaderBytes);
  putU16(body + 12, static_cast<uint16_t>(width));
  putU16(body + 14, static_cast<uint16_t>(height));
  putU16(body + 16, 1);   // planes
  putU16(body + 18, 24);  // bits per pixel
}

// IMDATA: the bitmap's head and its first pixels.
void putImdata(OutBuffer& out, const PictureRaster& raster) {
  uint8_t body[kImdataHead + kImdataPixels];
  putImdataHead(body, raster.size, raster.width, raster.height);
  memcpy(body + kImdataHead, raster.pixels, kImdataPixels);
  writeRecord(out, IMDATA, body, sizeof body);
}

// The records of a block in order, with the one body length each has: every block holds the
// same 256 x 256 raster.
struct BlockRecord {
  const RecordInfo* record;
  size_t length;
  int count;
};
constexpr size_t kRasterBytes = 256 * 256 * 3;
constexpr size_t kFullContinues = (kRasterBytes - kImdataPixels) / kContinuePixels;
constexpr BlockRecord kBlockRecords[] = {
    {&OBJ, kObjBody, 1},
    {&IMDATA, kImdataHead + kImdataPixels, 1},
    {&CONTINUE, kContinuePixels, static_cast<int>(kFullContinues)},
    {&CONTINUE, kRasterBytes - kImdataPixels - kFullContinues* kContinuePixels, 1},
};
static_assert(kHeaderSize * 97 + kObjBody + kImdataHead + kRasterBytes == kPictureBlockBytes);

}  // namespace

void putPictureBlock(OutBuffer& out, uint8_t number, const PictureAnchor& anchor,
                     const PictureRaster& raster) {
  putObj(out, number, anchor);
  putImdata(out, raster);
  const size_t size = static_cast<size_t>(raster.size);
  const size_t full = (size - kImdataPixels) / kContinuePixels;
  const uint8_t* p = raster.pixels + kImdataPixels;
  for (size_t k = 0; k < full; ++k, p += kContinuePixels)
    writeRecord(out, CONTINUE, p, kContinuePixels);
  // The last CONTINUE record is always written, also when it comes out empty.
  writeRecord(out, CONTINUE, p, size - kImdataPixels - full * kContinuePixels);
}

std::string readPictureBlock(RecordReader& reader, uint8_t* block) {
  uint8_t* p = block;
  for (const BlockRecord& r : kBlockRecords) {
    for (int k = 0; k < r.count; ++k) {
      const uint8_t* body;
      size_t length = 0;
      const RecordInfo& record = *r.record;
      if (!reader.nextBody(record, body, length)) {
        if (reader.status() == ReadStatus::WrongType)
          return std::string("another record where its ") + record.name + " record belongs";
        if (reader.status() == ReadStatus::BadLength)
          return std::string("its ") + record.name + " record has a length no such record has";
        return "the file ends inside it";
      }
      if (length != r.length)
        return std::string("its ") + record.name + " record has " + std::to_string(length) +
               " bytes, not " + std::to_string(r.length);
      putU16(p, record.type);
      putU16(p + 2, static_cast<uint16_t>(length));
      memcpy(p + kHeaderSize, body, length);
      p += kHeaderSize + length;
    }
  }
  // The head is what makes the bytes after it the raster; a block is copied unchanged into
  // every later save, so what it claims must be what the save writes.
  uint8_t head[kImdataHead];
  putImdataHead(head, kRasterBytes, 256, 256);
  if (memcmp(block + kHeaderSize * 2 + kObjBody, head, sizeof head) != 0)
    return "its bitmap is not one of 256 x 256 pixels of 24 bits";
  return "";
}

bool parseObj(const uint8_t* body, size_t length, PictureObject& object) {
  if (length < kObjBody) return false;
  object = {body[0], PictureAnchor{body[10], u16At(body + 14), body[18], u16At(body + 22)}};
  return true;
}

namespace {
// A head holds all of its OBJ body, whatever its header says: the block's length is fixed.
PictureObject headObject(const uint8_t* head) {
  PictureObject object{};
  parseObj(head + kHeaderSize, kObjBody, object);
  return object;
}
}  // namespace

uint8_t parsePictureNumber(const uint8_t* head) {
  return headObject(head).number;
}

PictureAnchor parsePictureAnchor(const uint8_t* head) {
  return headObject(head).anchor;
}

}  // namespace tb::xls
