/*
 * Builds the bytes of workbook records and turns record bodies back into values. Most builders lay
 * out a body in a local array and hand it to writeRecord, which checks its length against the
 * table row and adds the header; putLabel fills the framed space directly, and putCellRow makes
 * its own headers for short cells. The parsers here refuse a body too short for what they read
 * before touching the result, so a false return leaves the caller's value as it was. Each builder
 * and its parser must agree on the field offsets.
 */
#include "xls/records.h"

#include <bit>
#include <cstring>

// putCellRow packs header fields into integers and copies them out as they lie in memory, which
// gives the file's low-byte-first order on a little-endian machine only.
static_assert(std::endian::native == std::endian::little, "records are assembled as words");

namespace tb::xls {

void putBof(OutBuffer& out) {
  // Only the last four bytes of the constant are passed: writeRecord makes the header from the BOF
  // row, and type 0x0209 with length 4 yields the constant's first four bytes again.
  writeRecord(out, BOF, kBofRecord + kHeaderSize, 4);
}

bool parseBof(const uint8_t* body, size_t length, Bof& bof) {
  if (length < 4) return false;
  bof = {u16At(body), u16At(body + 2)};
  return true;
}

void putDimensions(OutBuffer& out, uint16_t rows, uint16_t columns) {
  // The zeroes left in place are the first row, the first column and the reserved word.
  uint8_t body[10] = {};
  putU16(body + 2, rows);
  putU16(body + 6, columns);
  writeRecord(out, DIMENSIONS, body, sizeof body);
}

bool parseDimensions(const uint8_t* body, size_t length, Dimensions& d) {
  if (length < 10) return false;
  d = {u16At(body), u16At(body + 2), u16At(body + 4), u16At(body + 6)};
  return true;
}

// The row passed in supplies the type number, so one builder serves every record whose body is a
// single u16.
void putFlag(OutBuffer& out, const Record<uint16_t>& record, uint16_t value) {
  uint8_t body[2];
  putU16(body, value);
  writeRecord(out, record, body, sizeof body);
}

bool parseFlag(const uint8_t* body, size_t length, uint16_t& value) {
  if (length < 2) return false;
  value = u16At(body);
  return true;
}

void putPls(OutBuffer& out) {
  writeRecord(out, PLS, kPlsBody, sizeof kPlsBody);
}

bool parsePls(const uint8_t* body, size_t length, Pls& pls) {
  if (length < 6) return false;
  pls = {u16At(body), u16At(body + 2), u16At(body + 4)};
  return true;
}

void putMargin(OutBuffer& out, const Record<double>& record, double inches) {
  uint8_t body[8];
  putF64(body, inches);
  writeRecord(out, record, body, sizeof body);
}

bool parseMargin(const uint8_t* body, size_t length, double& inches) {
  if (length < 8) return false;
  inches = f64At(body);
  return true;
}

void putDefaultRowHeight(OutBuffer& out, uint16_t height) {
  uint8_t body[4];
  putU16(body, 1);
  putU16(body + 2, height);
  writeRecord(out, DEFAULTROWHEIGHT, body, sizeof body);
}

bool parseDefaultRowHeight(const uint8_t* body, size_t length, DefaultRowHeight& d) {
  if (length < 4) return false;
  d = {u16At(body), u16At(body + 2)};
  return true;
}

void putFont(OutBuffer& out, const FontRecord& font) {
  uint8_t body[7 + 31];
  // A longer name is cut to 31 bytes, and the cut length is what goes into the length byte, so
  // that byte and the body length agree.
  size_t n = font.NameLength <= 31 ? font.NameLength : 31;
  putU16(body, font.Height);
  putU16(body + 2, font.Options);
  putU16(body + 4, font.ColorIndex);
  body[6] = static_cast<uint8_t>(n);
  memcpy(body + 7, font.FontName, n);
  writeRecord(out, FONT, body, 7 + n);
}

bool parseFont(const uint8_t* body, size_t length, FontRecord& font) {
  // The test for 7 must come first: with a shorter body, length - 7 would wrap round to a huge
  // value.
  if (length < 7 || length - 7 > 31 || body[6] > 31) return false;
  // Clearing the record first keeps the tail of an earlier, longer name from showing behind a
  // shorter one.
  font = FontRecord{};
  font.Height = u16At(body);
  font.Options = u16At(body + 2);
  font.ColorIndex = u16At(body + 4);
  font.NameLength = body[6];
  memcpy(font.FontName, body + 7, length - 7);
  return true;
}

void putXf(OutBuffer& out, const XfRecord& xf) {
  uint8_t body[12] = {xf.FontIndex, xf.FormatIndex, xf.Protection, xf.UsedFlags};
  putU16(body + 4, xf.Alignment);
  putU16(body + 6, xf.Background);
  body[8] = xf.BorderTop;
  body[9] = xf.BorderLeft;
  body[10] = xf.BorderBottom;
  body[11] = xf.BorderRight;
  writeRecord(out, XF, body, sizeof body);
}

bool parseXf(const uint8_t* body, size_t length, XfRecord& xf) {
  if (length < 12) return false;
  xf.FontIndex = body[0];
  xf.FormatIndex = body[1];
  xf.Protection = body[2];
  xf.UsedFlags = body[3];
  xf.Alignment = u16At(body + 4);
  xf.Background = u16At(body + 6);
  xf.BorderTop = body[8];
  xf.BorderLeft = body[9];
  xf.BorderBottom = body[10];
  xf.BorderRight = body[11];
  return true;
}

void putColInfo(OutBuffer& out, uint8_t column, uint8_t width) {
  uint8_t body[12] = {};
  body[0] = body[2] = column;
  // Low byte 182 and high byte `width` together make width * 256 + 182; a width of 10 is stored as
  // 2742.
  body[4] = 0xB6;
  body[5] = width;
  writeRecord(out, COLINFO, body, sizeof body);
}

bool parseColInfo(const uint8_t* body, size_t length, ColInfo& c) {
  if (length < 12) return false;
  c = {u16At(body), u16At(body + 2), u16At(body + 4), u16At(body + 6), u16At(body + 8)};
  return true;
}

namespace {
// Copies up to 255 bytes without a call for the short texts nearly every cell holds: two
// overlapping fixed-size copies instead of one of variable length.
inline void copyText(uint8_t* dst, const char* src, size_t n) {
  // For n = 11 the copies cover bytes 0-7 and 3-10; neither reads or writes beyond n.
  if (n >= 8 && n <= 16) {
    memcpy(dst, src, 8);
    memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    memcpy(dst, src, 4);
    memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    memcpy(dst, src, n);
  }
}
}  // namespace

void putLabel(OutBuffer& out, uint16_t row, uint16_t column, uint8_t style, const char* text,
              uint8_t n) {
  // As n is one byte, the body is at most 8 + 255 = 263 bytes, the longest the LABEL row allows.
  uint8_t* body = frameRecord(out, LABEL, kLabelHead + n);
  if (!body) return;
  putU16(body, row);
  putU16(body + 2, column);
  body[4] = style;
  body[5] = 0;
  body[6] = n;
  body[7] = 0;
  copyText(body + kLabelHead, text, n);
}

void putNumber(OutBuffer& out, uint16_t row, uint16_t column, uint8_t style, double value) {
  uint8_t body[kNumberBody] = {};
  putU16(body, row);
  putU16(body + 2, column);
  body[4] = style;
  putF64(body + 6, value);
  writeRecord(out, NUMBER, body, sizeof body);
}

// Short texts, nearly every cell, are assembled in place in the output's block: one 8-byte
// and one 4-byte store for header and head, and the text copied as the cell's fixed 14 bytes,
// of which the next record overwrites what is not the text. So these LABELs, and the NUMBERs
// of number cells, are framed here, not by frameRecord, for speed; their lengths stay inside
// their rows'.
void putCellRow(OutBuffer& out, uint16_t row, const CellRecord* cells, int columns) {
  static_assert(kLabelHead + CellRecord::kInline <= LABEL.maxBody);
  static_assert(kNumberBody >= NUMBER.minBody && kNumberBody <= NUMBER.maxBody &&
                kNumberBody <= kLabelHead + CellRecord::kInline);
  constexpr size_t kMost = kHeaderSize + kLabelHead + CellRecord::kInline;
  const uint64_t fixed = uint64_t{LABEL.type} | uint64_t{row} << 32;
  int c = 0;
  while (c < columns) {
    // Room for the worst case of all remaining cells, so the inner loop needs no bounds check.
    // Each cell may store kMost bytes even when its record is shorter.
    uint8_t* start = out.room(kMost * static_cast<size_t>(columns - c));
    uint8_t* p = start;
    for (; c < columns; ++c) {
      const CellRecord& cell = cells[c];
      const uint32_t n = cell.TextLength;
      // Text too long for the fixed copy ends this run; the cell is written by putLabel below.
      if (n > CellRecord::kInline) break;
      // An empty cell that is not a number falls through and becomes a LABEL with no text, so
      // every column gets a record.
      if (n == 0 && cell.isNumber()) {
        // A NUMBER in the same few stores: header and place, style, value.
        const uint64_t head = uint64_t{NUMBER.type} | uint64_t{kNumberBody} << 16 |
                              uint64_t{row} << 32 | uint64_t(c) << 48;
        const double value = cell.number();
        memcpy(p, &head, 8);
        putU16(p + 8, cell.StyleIndex);
        memcpy(p + 10, &value, 8);
        p += kHeaderSize + kNumberBody;
        continue;
      }
      // From the low end: type, body length, row, column, 16 bits each. Three characters at row 2,
      // column 1 give length 11 and the bytes 04 02 0B 00 02 00 01 00.
      const uint64_t head = fixed | uint64_t{kLabelHead + n} << 16 | uint64_t(c) << 48;
      const uint32_t tail = uint32_t{cell.StyleIndex} | n << 16;
      memcpy(p, &head, 8);
      memcpy(p + 8, &tail, 4);
      memcpy(p + 12, cell.text(), CellRecord::kInline);
      // Advances by the true record length, 15 for three characters, so the next record starts
      // over the surplus copied bytes.
      p += kHeaderSize + kLabelHead + n;
    }
    // Ends the output at p, dropping the last record's surplus. This has to precede putLabel,
    // which appends to the same buffer; the outer loop then asks for new room for the cells after
    // the long one.
    out.keep(p);
    if (c < columns) {
      putLabel(out, row, static_cast<uint16_t>(c), cells[c].StyleIndex, cells[c].text(),
               cells[c].TextLength);
      ++c;
    }
  }
}

// Must choose between NUMBER and LABEL by the same test as putCellRow. A number, a three-character
// text and an empty cell come to 18 + 15 + 12 = 45 bytes.
size_t cellRowBytes(const CellRecord* cells, int columns) {
  size_t bytes = 0;
  for (int c = 0; c < columns; ++c)
    bytes += kHeaderSize + (cells[c].TextLength == 0 && cells[c].isNumber()
                                ? kNumberBody
                                : kLabelHead + cells[c].TextLength);
  return bytes;
}

void putEof(OutBuffer& out) {
  writeRecord(out, EOF_, nullptr, 0);
}

}  // namespace tb::xls
