// The records of the workbook file: one table of types and names, one framing function, and
// one builder (put...) and one parser (parse...) per record. Nothing else in the tree knows
// record bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <iterator>

#include "platform/stream.h"
#include "store/grid.h"
#include "store/style_records.h"

namespace tb::xls {

enum RecordType : uint16_t {
  BOF = 0x0209,
  DIMENSIONS = 0x0200,
  PROTECT = 0x0012,
  HCENTER = 0x0083,
  VCENTER = 0x0084,
  PLS = 0x004D,
  LEFTMARGIN = 0x0026,
  RIGHTMARGIN = 0x0027,
  TOPMARGIN = 0x0028,
  BOTTOMMARGIN = 0x0029,
  DEFAULTROWHEIGHT = 0x0225,
  FONT = 0x0231,
  XF = 0x0243,
  COLINFO = 0x007D,
  LABEL = 0x0204,
  OBJ = 0x005D,
  IMDATA = 0x007F,
  CONTINUE = 0x003C,
  EOF_ = 0x000A,  // EOF itself is taken by the C library
};

struct RecordInfo {
  uint16_t type;
  const char* name;
  uint16_t minBody;  // body lengths a record of this type may have
  uint16_t maxBody;
};

inline constexpr RecordInfo kRecords[] = {
    {BOF, "BOF", 4, 4},
    {DIMENSIONS, "DIMENSIONS", 10, 10},
    {PROTECT, "PROTECT", 2, 2},
    {HCENTER, "HCENTER", 2, 2},
    {VCENTER, "VCENTER", 2, 2},
    {PLS, "PLS", 12, 12},
    {LEFTMARGIN, "LEFTMARGIN", 8, 8},
    {RIGHTMARGIN, "RIGHTMARGIN", 8, 8},
    {TOPMARGIN, "TOPMARGIN", 8, 8},
    {BOTTOMMARGIN, "BOTTOMMARGIN", 8, 8},
    {DEFAULTROWHEIGHT, "DEFAULTROWHEIGHT", 4, 4},
    {FONT, "FONT", 7, 7 + 31},
    {XF, "XF", 12, 12},
    {COLINFO, "COLINFO", 12, 12},
    {LABEL, "LABEL", 8, 8 + 255},
    {OBJ, "OBJ", 52, 52},
    {IMDATA, "IMDATA", 8, 8224},
    {CONTINUE, "CONTINUE", 0, 8224},
    {EOF_, "EOF", 0, 0},
};

// Row of kRecords + 1 by the low byte of the type, which is unique to each type here (the
// reader tells records apart by it too); 0 for none. Built from the table at compile time.
struct RecordIndex {
  uint8_t row[256] = {};
  constexpr RecordIndex() {
    for (size_t i = 0; i < std::size(kRecords); ++i)
      row[kRecords[i].type & 0xFF] = static_cast<uint8_t>(i + 1);
  }
};
inline constexpr RecordIndex kRecordIndex{};

// The table row of a record type; null for a type this file format never holds.
constexpr const RecordInfo* recordInfo(uint16_t type) {
  uint8_t row = kRecordIndex.row[type & 0xFF];
  return row && kRecords[row - 1].type == type ? &kRecords[row - 1] : nullptr;
}

constexpr size_t kHeaderSize = 4;

// Frames one record: writes its header and returns where its `length` body bytes go, to be
// filled before the next write to `out`. A type outside the table or a body length it does not
// allow spoils the output (failed()) and gives null, so a save reports it rather than writing
// a file no reader can walk.
inline uint8_t* frameRecord(OutBuffer& out, uint16_t type, size_t length) {
  const RecordInfo* info = recordInfo(type);
  if (!info || length < info->minBody || length > info->maxBody) {
    out.fail();
    return nullptr;
  }
  uint8_t* p = out.append(kHeaderSize + length);
  p[0] = static_cast<uint8_t>(type);
  p[1] = static_cast<uint8_t>(type >> 8);
  p[2] = static_cast<uint8_t>(length);
  p[3] = static_cast<uint8_t>(length >> 8);
  return p + kHeaderSize;
}

// Frames one record with the given body.
inline void writeRecord(OutBuffer& out, uint16_t type, const void* body, size_t length) {
  uint8_t* p = frameRecord(out, type, length);
  if (p && length) memcpy(p, body, length);
}

struct RecordHeader {
  uint16_t type;
  uint16_t length;
};
RecordHeader parseHeader(const uint8_t* bytes);
// Reads the next header; false (and nothing consumed) when fewer than 4 bytes are left.
bool readHeader(InStream& in, RecordHeader& header);

// Little-endian fields inside a body.
inline uint16_t u16At(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline void putU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
double f64At(const uint8_t* p);

// BOF: the whole record, which readers of this system compare byte for byte.
inline constexpr uint8_t kBofRecord[8] = {0x09, 0x02, 0x04, 0x00, 0x00, 0x00, 0x10, 0x00};
struct Bof {
  uint16_t version;
  uint16_t contentType;
};
void putBof(OutBuffer& out);
bool parseBof(const uint8_t* body, size_t length, Bof& bof);

// DIMENSIONS: first row 0, row count, first column 0, column count, reserved.
struct Dimensions {
  uint16_t firstRow;
  uint16_t rows;
  uint16_t firstColumn;
  uint16_t columns;
};
void putDimensions(OutBuffer& out, uint16_t rows, uint16_t columns);
bool parseDimensions(const uint8_t* body, size_t length, Dimensions& d);

// PROTECT, HCENTER, VCENTER: one u16 flag.
void putFlag(OutBuffer& out, RecordType type, uint16_t value);
bool parseFlag(const uint8_t* body, size_t length, uint16_t& value);

// PLS: fixed Windows printer settings for landscape A4.
inline constexpr uint8_t kPlsBody[12] = {0x00, 0x00, 0x02, 0x00, 0x09, 0x00,
                                         0x64, 0x00, 0x2C, 0x01, 0x2C, 0x01};
struct Pls {
  uint16_t environment;
  uint16_t orientation;  // 2 landscape
  uint16_t paper;        // 9 A4
};
void putPls(OutBuffer& out);
bool parsePls(const uint8_t* body, size_t length, Pls& pls);

// LEFTMARGIN, RIGHTMARGIN, TOPMARGIN, BOTTOMMARGIN: inches as a double.
void putMargin(OutBuffer& out, RecordType type, double inches);
bool parseMargin(const uint8_t* body, size_t length, double& inches);

// DEFAULTROWHEIGHT: option flags 1, then the height in twentieths of a point.
struct DefaultRowHeight {
  uint16_t flags;
  uint16_t height;
};
void putDefaultRowHeight(OutBuffer& out, uint16_t height);
bool parseDefaultRowHeight(const uint8_t* body, size_t length, DefaultRowHeight& d);

// FONT: height, options, colour, name length, name (no terminating zero). The default
// records' values are the style table's (styles/style_table.h).
void putFont(OutBuffer& out, const FontRecord& font);
// False for a body under 7 bytes or a name over 31 characters (by either count).
bool parseFont(const uint8_t* body, size_t length, FontRecord& font);

// XF: the 12 bytes of an XfRecord.
void putXf(OutBuffer& out, const XfRecord& xf);
bool parseXf(const uint8_t* body, size_t length, XfRecord& xf);

// COLINFO: one column, width w characters stored as w * 256 + 182.
struct ColInfo {
  uint16_t firstColumn;
  uint16_t lastColumn;
  uint16_t width;  // in 1/256 of a character
  uint16_t xf;
  uint16_t options;
};
void putColInfo(OutBuffer& out, uint8_t column, uint8_t width);
bool parseColInfo(const uint8_t* body, size_t length, ColInfo& c);

// LABEL: 0-based row and column, style, text length, text.
constexpr size_t kLabelHead = 8;  // body bytes before the text
struct Label {
  uint16_t row;
  uint16_t column;
  uint16_t style;
  uint16_t textLength;
  const uint8_t* text;  // inside the parsed body
};
void putLabel(OutBuffer& out, uint16_t row, uint16_t column, uint8_t style, const char* text,
              uint8_t n);
// One LABEL for each of `columns` cells of a row, from column 0 on.
void putLabelRow(OutBuffer& out, uint16_t row, const CellRecord* cells, int columns);
// False when the text its length field gives does not fit the body.
inline bool parseLabel(const uint8_t* body, size_t length, Label& label) {
  if (length < kLabelHead) return false;
  label = {u16At(body), u16At(body + 2), u16At(body + 4), u16At(body + 6), body + kLabelHead};
  return label.textLength <= length - kLabelHead;
}

// EOF: no body.
void putEof(OutBuffer& out);

}  // namespace tb::xls
