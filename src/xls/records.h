// The records of the workbook file: one table of record types (each row its name, the body
// lengths it may have and the parser of its body), one framing function, and one builder
// (put...) and one parser (parse...) per record. Outside this header and picture_records.h,
// only the exceptions docs/internals.md names frame or read record bytes of their own.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <iterator>

#include "platform/little_endian.h"
#include "platform/stream.h"
#include "store/grid.h"
#include "store/style_records.h"
#include "xls/picture_records.h"

namespace tb::xls {

// A row of the record table: a type this file format holds.
struct RecordInfo {
  uint16_t type;
  const char* name;
  uint16_t minBody;  // body lengths a record of this type may have
  uint16_t maxBody;
};

// A row with the parser of its body. The value a record is read into is the parser's, so
// reading a record into the wrong kind of value does not compile.
template <typename V>
struct Record : RecordInfo {
  using Value = V;
  bool (*parse)(const uint8_t* body, size_t length, Value& value);
};

constexpr size_t kHeaderSize = 4;

struct RecordHeader {
  uint16_t type;
  uint16_t length;
};
inline RecordHeader parseHeader(const uint8_t* bytes) {
  return {u16At(bytes), u16At(bytes + 2)};
}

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
void putFlag(OutBuffer& out, const Record<uint16_t>& record, uint16_t value);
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
void putMargin(OutBuffer& out, const Record<double>& record, double inches);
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
// One LABEL, or NUMBER for a number cell, for each of `columns` cells of a row, from column 0
// on.
void putCellRow(OutBuffer& out, uint16_t row, const CellRecord* cells, int columns);
// The bytes putCellRow gives the same cells, without making them.
size_t cellRowBytes(const CellRecord* cells, int columns);
// False when the text its length field gives does not fit the body.
inline bool parseLabel(const uint8_t* body, size_t length, Label& label) {
  if (length < kLabelHead) return false;
  label = {u16At(body), u16At(body + 2), u16At(body + 4), u16At(body + 6), body + kLabelHead};
  return label.textLength <= length - kLabelHead;
}

// NUMBER: 0-based row and column, style, the value as an IEEE double.
constexpr size_t kNumberBody = 14;
struct Number {
  uint16_t row;
  uint16_t column;
  uint16_t style;
  double value;
};
void putNumber(OutBuffer& out, uint16_t row, uint16_t column, uint8_t style, double value);
inline bool parseNumber(const uint8_t* body, size_t length, Number& number) {
  if (length < kNumberBody) return false;
  number = {u16At(body), u16At(body + 2), u16At(body + 4), f64At(body + 6)};
  return true;
}

// EOF: no body.
void putEof(OutBuffer& out);

// The record table, one row per type: number, name, shortest and longest body, parser. A
// record without a parser is read as its bytes (nextBody).
inline constexpr Record<Bof> BOF{{0x0209, "BOF", 4, 4}, parseBof};
inline constexpr Record<Dimensions> DIMENSIONS{{0x0200, "DIMENSIONS", 10, 10}, parseDimensions};
inline constexpr Record<uint16_t> PROTECT{{0x0012, "PROTECT", 2, 2}, parseFlag};
inline constexpr Record<uint16_t> HCENTER{{0x0083, "HCENTER", 2, 2}, parseFlag};
inline constexpr Record<uint16_t> VCENTER{{0x0084, "VCENTER", 2, 2}, parseFlag};
inline constexpr Record<Pls> PLS{{0x004D, "PLS", 12, 12}, parsePls};
inline constexpr Record<double> LEFTMARGIN{{0x0026, "LEFTMARGIN", 8, 8}, parseMargin};
inline constexpr Record<double> RIGHTMARGIN{{0x0027, "RIGHTMARGIN", 8, 8}, parseMargin};
inline constexpr Record<double> TOPMARGIN{{0x0028, "TOPMARGIN", 8, 8}, parseMargin};
inline constexpr Record<double> BOTTOMMARGIN{{0x0029, "BOTTOMMARGIN", 8, 8}, parseMargin};
inline constexpr Record<DefaultRowHeight> DEFAULTROWHEIGHT{{0x0225, "DEFAULTROWHEIGHT", 4, 4},
                                                           parseDefaultRowHeight};
inline constexpr Record<FontRecord> FONT{{0x0231, "FONT", 7, 7 + 31}, parseFont};
inline constexpr Record<XfRecord> XF{{0x0243, "XF", 12, 12}, parseXf};
inline constexpr Record<ColInfo> COLINFO{{0x007D, "COLINFO", 12, 12}, parseColInfo};
inline constexpr Record<Label> LABEL{{0x0204, "LABEL", kLabelHead, kLabelHead + 255}, parseLabel};
inline constexpr Record<Number> NUMBER{{0x0203, "NUMBER", kNumberBody, kNumberBody}, parseNumber};
inline constexpr Record<PictureObject> OBJ{{0x005D, "OBJ", kObjBody, kObjBody}, parseObj};
inline constexpr RecordInfo IMDATA{0x007F, "IMDATA", 8, 8224};
inline constexpr RecordInfo CONTINUE{0x003C, "CONTINUE", 0, 8224};
inline constexpr RecordInfo EOF_{0x000A, "EOF", 0, 0};  // EOF itself is taken by the C library

// Every row above, so that a record can be told by its number alone (recordInfo, for the dump
// and the walkers), and so that code written once for every kind of row can be handed the row
// of a number as its own type (visit). A new record type is its row above and its name here.
template <const auto&... Rows>
struct RecordTable {
  static constexpr const RecordInfo* rows[] = {&Rows...};
  // Calls `f(row)` with the row of `type`, as its own type; false when no row has it.
  template <typename F>
  static bool visit(uint16_t type, F&& f) {
    return ((Rows.type == type && (f(Rows), true)) || ...);
  }
};
using Records = RecordTable<BOF, DIMENSIONS, PROTECT, HCENTER, VCENTER, PLS, LEFTMARGIN,
                            RIGHTMARGIN, TOPMARGIN, BOTTOMMARGIN, DEFAULTROWHEIGHT, FONT, XF,
                            COLINFO, LABEL, NUMBER, OBJ, IMDATA, CONTINUE, EOF_>;
inline constexpr auto& kRecords = Records::rows;

// Row of kRecords + 1 by the low byte of the type, which is unique to each type here (the
// reader tells records apart by it too); 0 for none. Built from the table at compile time,
// which refuses a second row with the same low byte.
struct RecordIndex {
  uint8_t row[256] = {};
  constexpr RecordIndex() {
    for (size_t i = 0; i < std::size(kRecords); ++i) {
      if (row[kRecords[i]->type & 0xFF]) throw "two record types share a low byte";
      row[kRecords[i]->type & 0xFF] = static_cast<uint8_t>(i + 1);
    }
  }
};
inline constexpr RecordIndex kRecordIndex{};

// The table row of a record type; null for a type this file format never holds.
constexpr const RecordInfo* recordInfo(uint16_t type) {
  const uint8_t row = kRecordIndex.row[type & 0xFF];
  return row && kRecords[row - 1]->type == type ? kRecords[row - 1] : nullptr;
}

// Frames one record: writes its header and returns where its `length` body bytes go, to be
// filled before the next write to `out`. A body length the row does not allow spoils the
// output (failed()) and gives null, so a save reports it rather than writing a file no reader
// can walk.
inline uint8_t* frameRecord(OutBuffer& out, const RecordInfo& record, size_t length) {
  if (length < record.minBody || length > record.maxBody) {
    out.fail();
    return nullptr;
  }
  uint8_t* p = out.append(kHeaderSize + length);
  putU16(p, record.type);
  putU16(p + 2, static_cast<uint16_t>(length));
  return p + kHeaderSize;
}

// Frames one record with the given body.
inline void writeRecord(OutBuffer& out, const RecordInfo& record, const void* body, size_t length) {
  uint8_t* p = frameRecord(out, record, length);
  if (p && length) memcpy(p, body, length);
}

}  // namespace tb::xls
