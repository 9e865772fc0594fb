// Each record against its exact bytes. One annotated fixture per record serves both ways:
// the builder must produce it, and the parser must read the fields back from it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "styles/style_table.h"
#include "test_xls_walk.h"
#include "xls/record_reader.h"
#include "xls/records.h"

namespace tb::xls {
namespace {

using Bytes = std::vector<uint8_t>;

// Empty when equal; otherwise where the two first differ, for a readable failure.
std::string firstDifference(const Bytes& want, const uint8_t* got, size_t n) {
  // Only the shared prefix is compared, so neither side is read past its end when the lengths
  // differ.
  size_t common = want.size() < n ? want.size() : n;
  for (size_t i = 0; i < common; ++i)
    if (want[i] != got[i])
      return "first difference at offset " + std::to_string(i) + ": want " +
             std::to_string(want[i]) + ", got " + std::to_string(got[i]);
  // Reached only when the shared bytes agree, so a record with missing or extra bytes at its end
  // is still reported. An empty result means equal in both content and length.
  if (want.size() != n)
    return "lengths differ: want " + std::to_string(want.size()) + ", got " + std::to_string(n);
  return "";
}

// One fixture drives both directions: build must append exactly these bytes to an empty buffer,
// and checkParsed must find the fields in the same bytes.
struct RecordCase {
  const char* name;
  Bytes bytes;  // header and body
  std::function<void(OutBuffer&)> build;
  // Gets the body without its four header bytes. It may be null, as for HCENTER; then the bytes
  // and the framing are still tested, but no fields are.
  std::function<void(const uint8_t* body, size_t length)> checkParsed;
};

// Height is in twentieths of a point, so 240 is 12 pt. Then come the options, the colour, the name
// length and the name. The rest of the name array is zero-filled, which the memcmp against a
// parsed record relies on.
const FontRecord kStyleFont = {240, 5, 10, 5, "Arial"};  // 12 pt, bold + underline, red
// Flags 0x78 are four bits, 0x08 + 0x10 + 0x20 + 0x40, one for each of the four overridden groups.
// In 0x41 and 0x42 the line weights 1 and 2 sit in the low bits beside 0x40.
const XfRecord kStyleXf = {2, 0, 1, 0x78, 2, 0xC341, 0x41, 0, 0, 0x42};

std::vector<RecordCase> cases() {
  return {
      {"BOF",
       {0x09, 0x02, 0x04, 0x00,  // type, length 4
        0x00, 0x00,              // version 0
        0x10, 0x00},             // worksheet
       [](OutBuffer& o) { putBof(o); },
       [](const uint8_t* b, size_t n) {
         // The target starts zeroed, so a parser that returns true without filling it fails on the
         // nonzero content type. A failing ASSERT leaves only this lambda, not the test that calls
         // it.
         Bof bof{};
         ASSERT_TRUE(parseBof(b, n, bof));
         EXPECT_EQ(bof.version, 0);
         EXPECT_EQ(bof.contentType, 0x10);
       }},
      {"DIMENSIONS 2 x 3",
       {0x00, 0x02, 0x0A, 0x00,  // type, length 10
        0x00, 0x00,              // first row
        0x02, 0x00,              // rows
        0x00, 0x00,              // first column
        0x03, 0x00,              // columns
        0x00, 0x00},             // reserved
       [](OutBuffer& o) { putDimensions(o, 2, 3); },
       [](const uint8_t* b, size_t n) {
         Dimensions d{};
         ASSERT_TRUE(parseDimensions(b, n, d));
         EXPECT_EQ(d.rows, 2);
         EXPECT_EQ(d.columns, 3);
       }},
      {"PROTECT on",
       {0x12, 0x00, 0x02, 0x00, 0x01, 0x00},
       [](OutBuffer& o) { putFlag(o, PROTECT, 1); },
       [](const uint8_t* b, size_t n) {
         uint16_t v = 0;
         ASSERT_TRUE(parseFlag(b, n, v));
         EXPECT_EQ(v, 1);
       }},
      {"HCENTER on",
       {0x83, 0x00, 0x02, 0x00, 0x01, 0x00},
       [](OutBuffer& o) { putFlag(o, HCENTER, 1); },
       nullptr},
      {"VCENTER off",
       {0x84, 0x00, 0x02, 0x00, 0x00, 0x00},
       [](OutBuffer& o) { putFlag(o, VCENTER, 0); },
       nullptr},
      {"PLS",
       {0x4D, 0x00, 0x0C, 0x00,  // type, length 12
        0x00, 0x00,              // environment: Windows
        0x02, 0x00,              // landscape
        0x09, 0x00,              // A4
        0x64, 0x00, 0x2C, 0x01, 0x2C, 0x01},
       [](OutBuffer& o) { putPls(o); },
       [](const uint8_t* b, size_t n) {
         Pls p{};
         ASSERT_TRUE(parsePls(b, n, p));
         EXPECT_EQ(p.orientation, 2);
         EXPECT_EQ(p.paper, 9);
       }},
      {"LEFTMARGIN 0.5",
       {0x26, 0x00, 0x08, 0x00,                           // type, length 8
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F},  // 0.5, little-endian double
       [](OutBuffer& o) { putMargin(o, LEFTMARGIN, 0.5); },
       [](const uint8_t* b, size_t n) {
         double v = 0;
         ASSERT_TRUE(parseMargin(b, n, v));
         // Exact comparison is fine here: 0.5 is a power of two and has an exact double, so no
         // rounding can creep in. The same holds for -1234.5 further down.
         EXPECT_EQ(v, 0.5);
       }},
      {"DEFAULTROWHEIGHT 12.75 pt",
       {0x25, 0x02, 0x04, 0x00,  // type, length 4
        0x01, 0x00,              // option flags
        0xFF, 0x00},             // 255 twentieths
       [](OutBuffer& o) { putDefaultRowHeight(o, 255); },
       [](const uint8_t* b, size_t n) {
         DefaultRowHeight d{};
         ASSERT_TRUE(parseDefaultRowHeight(b, n, d));
         // 12.75 pt times 20 is 255, still within the low byte.
         EXPECT_EQ(d.height, 255);
       }},
      {"FONT default",
       {0x31, 0x02, 0x0C, 0x00,  // type, length 12
        0xC8, 0x00,              // 200 twentieths
        0x00, 0x00,              // no options
        0xFF, 0x7F,              // automatic colour
        0x05,                    // name length
        'A', 'r', 'i', 'a', 'l'},
       [](OutBuffer& o) { putFont(o, kDefaultFont); },
       [](const uint8_t* b, size_t n) {
         FontRecord f{};
         ASSERT_TRUE(parseFont(b, n, f));
         // This compares the whole object, including the name bytes after the fifth. The parser
         // must therefore leave the unused tail of the name zero.
         EXPECT_EQ(memcmp(&f, &kDefaultFont, sizeof f), 0);
       }},
      {"FONT of the style example",
       {0x31, 0x02, 0x0C, 0x00,  // type, length 7 + 5
        0xF0, 0x00,              // 240 twentieths
        0x05, 0x00,              // bold + underline
        0x0A, 0x00,              // red
        0x05, 'A', 'r', 'i', 'a', 'l'},
       [](OutBuffer& o) { putFont(o, kStyleFont); },
       [](const uint8_t* b, size_t n) {
         FontRecord f{};
         ASSERT_TRUE(parseFont(b, n, f));
         EXPECT_EQ(memcmp(&f, &kStyleFont, sizeof f), 0);  // name ends in zeros
       }},
      {"XF default",
       {0x43, 0x02, 0x0C, 0x00,  // type, length 12
        0x01, 0x00, 0x01, 0x00,  // font 1, general, locked, no flags
        0xF0, 0xFF,              // alignment 0, parent 0xFFF
        0x00, 0x00,              // no background
        0x00, 0x00, 0x00, 0x00},
       [](OutBuffer& o) { putXf(o, kDefaultXf); },
       [](const uint8_t* b, size_t n) {
         XfRecord x{};
         ASSERT_TRUE(parseXf(b, n, x));
         EXPECT_EQ(memcmp(&x, &kDefaultXf, sizeof x), 0);
       }},
      {"XF of the style example",
       {0x43, 0x02, 0x0C, 0x00,   // type, length 12
        0x02, 0x00, 0x01, 0x78,   // font 2, general, locked, font+align+borders+background
        0x02, 0x00,               // centred
        0x41, 0xC3,               // solid yellow
        0x41, 0x00, 0x00, 0x42},  // top weight 1, right weight 2
       [](OutBuffer& o) { putXf(o, kStyleXf); },
       [](const uint8_t* b, size_t n) {
         XfRecord x{};
         ASSERT_TRUE(parseXf(b, n, x));
         EXPECT_EQ(memcmp(&x, &kStyleXf, sizeof x), 0);
       }},
      {"COLINFO column 1, 10 characters",
       {0x7D, 0x00, 0x0C, 0x00,  // type, length 12
        0x00, 0x00, 0x00, 0x00,  // first and last column 0
        0xB6, 0x0A,              // 10 * 256 + 182
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       [](OutBuffer& o) { putColInfo(o, 0, 10); },
       [](const uint8_t* b, size_t n) {
         ColInfo c{};
         ASSERT_TRUE(parseColInfo(b, n, c));
         EXPECT_EQ(c.firstColumn, 0);
         // The width is in 1/256 of a character plus a fixed 182: 0x0AB6 is 2742, and shifting
         // right by 8 drops the 182 and leaves 10.
         EXPECT_EQ(c.width >> 8, 10);
       }},
      {"LABEL row 300, column 2, style 3",
       {0x04, 0x02, 0x0B, 0x00,  // type, length 8 + 3
        0x2B, 0x01,              // row 299
        0x01, 0x00,              // column 1
        0x03, 0x00,              // style 3
        0x03, 0x00,              // 3 bytes
        'a', 'b', 'c'},
       [](OutBuffer& o) { putLabel(o, 299, 1, 3, "abc", 3); },
       [](const uint8_t* b, size_t n) {
         Label l{};
         ASSERT_TRUE(parseLabel(b, n, l));
         // Rows and columns are stored from zero, so row 300 in the case name is 299 here; 0x012B
         // also needs both bytes of the field.
         EXPECT_EQ(l.row, 299);
         EXPECT_EQ(l.column, 1);
         EXPECT_EQ(l.style, 3);
         // Must stop here on a mismatch, because the next check reads three bytes through the text
         // pointer.
         ASSERT_EQ(l.textLength, 3);
         // The text has no terminating zero, so the string is built with an explicit length.
         EXPECT_EQ(std::string(reinterpret_cast<const char*>(l.text), 3), "abc");
       }},
      {"LABEL empty",
       {0x04, 0x02, 0x08, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
       [](OutBuffer& o) { putLabel(o, 0, 0, 0, "", 0); },
       nullptr},
      {"NUMBER row 300, column 2, style 3, -1234.5",
       {0x03, 0x02, 0x0E, 0x00,                           // type, length 14
        0x2B, 0x01,                                       // row 299
        0x01, 0x00,                                       // column 1
        0x03, 0x00,                                       // style 3
        0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x93, 0xC0},  // -1234.5, little-endian
       [](OutBuffer& o) { putNumber(o, 299, 1, 3, -1234.5); },
       [](const uint8_t* b, size_t n) {
         Number v{};
         ASSERT_TRUE(parseNumber(b, n, v));
         EXPECT_EQ(v.row, 299);
         EXPECT_EQ(v.column, 1);
         EXPECT_EQ(v.style, 3);
         EXPECT_EQ(v.value, -1234.5);
       }},
      {"EOF", {0x0A, 0x00, 0x00, 0x00}, [](OutBuffer& o) { putEof(o); }, nullptr},
  };
}

// The parser is fed the fixture's bytes, not the builder's output, so matching mistakes in the two
// cannot cancel out.
TEST(Records, BuildAndParseTheirExactBytes) {
  for (const RecordCase& c : cases()) {
    SCOPED_TRACE(c.name);
    // Each case needs its own buffer, since the comparison starts at offset 0 and covers the whole
    // size.
    OutBuffer out;
    c.build(out);
    EXPECT_FALSE(out.failed());
    EXPECT_EQ(firstDifference(c.bytes, out.bytes(), out.size()), "");
    // Read back as the open reads it: the table must allow the record as it is built.
    testing::BytesStream s(c.bytes);
    RecordReader r(s.in(), c.bytes.size());
    RecordHeader h;
    const uint8_t* body;
    size_t length;
    // Peeking yields the type while leaving the record unread, so nextBody below can still take it
    // from its header on.
    ASSERT_TRUE(r.peek(h));
    // The next line dereferences this pointer, so an unknown type has to end the test here.
    ASSERT_NE(recordInfo(h.type), nullptr);
    ASSERT_TRUE(r.nextBody(*recordInfo(h.type), body, length));
    // Zero left shows that header and body together used up the record exactly.
    EXPECT_EQ(r.left(), 0u);
    // Calling an empty std::function would throw, so cases without a parser check are skipped.
    if (c.checkParsed) c.checkParsed(body, length);
  }
}

// The label's fixed part is 8 bytes, and 8 + 255 = 263 = 0x0107, stored low byte first as 07 01.
// Shorter fixtures leave the high byte of the length at zero, so this one covers it.
TEST(Records, LongestLabelHasBodyLength263) {
  std::string text(255, 'x');
  OutBuffer out;
  putLabel(out, 0, 0, 0, text.data(), 255);
  ASSERT_EQ(out.size(), 4u + 263u);
  EXPECT_EQ(out.bytes()[2], 0x07);
  EXPECT_EQ(out.bytes()[3], 0x01);
}

TEST(Records, FramingRefusesLengthsTheTableDoesNotAllow) {
  // Larger than the longest length tried, 264, so even a refused row never names bytes outside the
  // array.
  const uint8_t body[300] = {};
  struct {
    const RecordInfo& record;
    size_t length;
    bool ok;
  } rows[] = {{XF, 12, true},     {XF, 11, false},     {FONT, 7 + 31, true}, {FONT, 7 + 32, false},
              {LABEL, 263, true}, {LABEL, 264, false}, {EOF_, 0, true},      {EOF_, 1, false},
              {NUMBER, 14, true}, {NUMBER, 13, false}, {NUMBER, 15, false}};
  for (const auto& r : rows) {
    OutBuffer out;
    writeRecord(out, r.record, body, r.length);
    EXPECT_EQ(!out.failed(), r.ok) << r.record.name << " " << r.length;
    // A refused record must leave nothing behind, not even a header: NUMBER with 14 bytes gives 18
    // in the buffer, with 13 it gives 0.
    EXPECT_EQ(out.size(), r.ok ? kHeaderSize + r.length : 0u);
  }
}

TEST(Records, ParsersRefuseShortAndOversizedBodies) {
  // All zeros means the name length field is 0 too, so the oversized font below is refused for its
  // body length, not for that field.
  const uint8_t zeros[64] = {};
  FontRecord f{};
  XfRecord x{};
  Label l{};
  EXPECT_FALSE(parseFont(zeros, 6, f));       // shorter than the fixed part
  EXPECT_FALSE(parseFont(zeros, 7 + 32, f));  // name over 31 characters
  uint8_t longName[7] = {0, 0, 0, 0, 0, 0, 40};
  EXPECT_FALSE(parseFont(longName, 7, f));  // name length field over 31
  EXPECT_FALSE(parseXf(zeros, 11, x));
  // Bytes 6 and 7 hold the text length, here 5. The text would end at 8 + 5 = 13, but the body has
  // only 9 bytes.
  uint8_t head[9] = {0, 0, 0, 0, 0, 0, 5, 0, 'a'};
  EXPECT_FALSE(parseLabel(head, 9, l));  // text runs past the body
  EXPECT_FALSE(parseLabel(head, 8, l));  // also when the body is the head alone
  // With length 1 the text ends at 8 + 1 = 9, exactly the end of the body, which must be accepted.
  head[6] = 1;
  ASSERT_TRUE(parseLabel(head, 9, l));
  // The parsed label points into the body instead of copying the text, so the body must outlive
  // the Label.
  EXPECT_EQ(l.text, head + 8);
}

TEST(Records, TableRowsAreFoundByTheirTypeOnly) {
  for (const RecordInfo* r : kRecords) {
    // Comparing addresses also catches two rows sharing a type, since the lookup could return only
    // one of them.
    EXPECT_EQ(recordInfo(r->type), r) << r->name;
    // Flipping one high bit, such as 0x0204 to 0x1204 for LABEL, shows that the lookup compares
    // the whole type and not just its low byte.
    EXPECT_EQ(recordInfo(static_cast<uint16_t>(r->type ^ 0x1000)), nullptr) << r->name;
  }
}

// Stepping back must work even when the bytes to return to came before a refill, so the stream has
// to keep them.
TEST(InStream, StepsBackAcrossABlockBoundary) {
  std::vector<uint8_t> data(InStream::kBlock + 100);
  // Multiplying by 7 modulo 256 repeats only every 256 bytes, so data shifted by a few positions
  // does not match by chance.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  MemorySource source(data.data(), data.size());
  InStream in(source);
  // Stops 40 bytes short of the block's end, so the 80-byte read takes 40 bytes from each side.
  ASSERT_EQ(in.skip(InStream::kBlock - 40), InStream::kBlock - 40);
  uint8_t peek[80];
  ASSERT_EQ(in.read(peek, 80), 80u);  // straddles the refill
  in.stepBack(80);
  uint8_t again[80];
  ASSERT_EQ(in.read(again, 80), 80u);
  EXPECT_EQ(memcmp(peek, again, 80), 0);
  // The check above shows only that both reads agree; this one shows that they hold the right
  // bytes of the source.
  EXPECT_EQ(memcmp(again, data.data() + InStream::kBlock - 40, 80), 0);
  uint8_t rest[200];
  // The position is now kBlock + 40 of kBlock + 100, so a request for 200 returns the remaining 60
  // as a short count.
  EXPECT_EQ(in.read(rest, 200), 60u);  // only what is left
}

}  // namespace
}  // namespace tb::xls
