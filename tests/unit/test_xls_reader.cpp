// The record reader: what it refuses, that a refused record stays unread for the next try,
// and that no read goes past the bytes it was given or loses a record at a buffer's edge.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "styles/style_table.h"
#include "test_xls_walk.h"
#include "xls/record_reader.h"
#include "xls/records.h"

namespace tb::xls {
namespace {

using testing::Bytes;
using testing::BytesStream;

Bytes sheetStart() {
  OutBuffer b;
  putBof(b);
  putDimensions(b, 3, 4);
  putFlag(b, PROTECT, 1);
  return Bytes(b.bytes(), b.bytes() + b.size());
}

// A record reads only into the value its row's parser fills; anything else does not compile.
template <const auto& Row, typename Value>
concept ReadsInto = requires(RecordReader& r, Value& v) {
  r.next(Row, v);
};
static_assert(ReadsInto<LABEL, Label> && ReadsInto<LEFTMARGIN, double> &&
              ReadsInto<HCENTER, uint16_t> && ReadsInto<OBJ, PictureObject>);
static_assert(!ReadsInto<LABEL, double> && !ReadsInto<LEFTMARGIN, uint16_t> &&
              !ReadsInto<FONT, XfRecord> && !ReadsInto<BOF, Dimensions>);
static_assert(!ReadsInto<IMDATA, Bytes> && !ReadsInto<EOF_, Label>);  // read as bytes only

TEST(RecordReader, ReadsEachRecordAsItsTypeWithItsParseFunction) {
  const Bytes file = sheetStart();
  BytesStream s(file);
  RecordReader r(s.in());
  Bof bof{};
  Dimensions d{};
  uint16_t flag = 0;
  ASSERT_TRUE(r.next(BOF, bof));
  ASSERT_TRUE(r.next(DIMENSIONS, d));
  EXPECT_EQ(d.rows, 3);
  EXPECT_EQ(d.columns, 4);
  EXPECT_FALSE(r.nextIs(HCENTER));
  ASSERT_TRUE(r.nextIs(PROTECT));
  ASSERT_TRUE(r.next(PROTECT, flag));
  EXPECT_EQ(flag, 1);
  EXPECT_FALSE(r.next(HCENTER, flag));
  EXPECT_EQ(r.status(), ReadStatus::End);
}

TEST(RecordReader, RefusedRecordIsLeftForTheNextTry) {
  const Bytes file = sheetStart();
  BytesStream s(file);
  RecordReader r(s.in());
  Dimensions d{};
  EXPECT_FALSE(r.next(DIMENSIONS, d));  // BOF comes first
  EXPECT_EQ(r.status(), ReadStatus::WrongType);
  EXPECT_EQ(r.position(), 0u);
  Bof bof{};
  EXPECT_TRUE(r.next(BOF, bof));

  Bytes longBof = file;
  longBof[2] = 6;  // the published form of BOF, which this format does not have
  BytesStream s2(longBof);
  RecordReader r2(s2.in());
  EXPECT_FALSE(r2.next(BOF, bof));
  EXPECT_EQ(r2.status(), ReadStatus::BadLength);
  EXPECT_EQ(r2.position(), 0u);
}

TEST(RecordReader, ReadsNothingPastTheBytesItWasGiven) {
  const Bytes file = sheetStart();  // BOF 8, DIMENSIONS 14, PROTECT 6
  const struct {
    size_t bytes;
    ReadStatus status;
    size_t arrived;
  } cases[] = {{28, ReadStatus::End, 0},
               {27, ReadStatus::Cut, 1},  // PROTECT's body is short of one byte
               {24, ReadStatus::Cut, 2},  // half of PROTECT's header
               {22, ReadStatus::End, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    BytesStream s(file);  // the stream holds the whole file; the reader may use c.bytes
    RecordReader r(s.in(), c.bytes);
    RecordHeader h;
    const uint8_t* body;
    while (r.nextAny(h, body)) {
    }
    EXPECT_EQ(r.status(), c.status);
    if (c.status == ReadStatus::Cut) {
      EXPECT_EQ(r.arrived(), c.arrived);
    }
    EXPECT_LE(r.position(), c.bytes);
  }
}

TEST(RecordReader, RecordsAcrossTheStreamsBlocksComeWhole) {
  // CONTINUE records of every length from 0 up, past the first block of the stream, so that
  // headers and bodies fall across its end at every offset.
  Bytes file;
  OutBuffer b;
  std::vector<uint8_t> body(1000);
  for (uint16_t n = 0; b.size() < InStream::kBlock + 4096;
       n = static_cast<uint16_t>((n + 1) % 1000)) {
    for (uint16_t i = 0; i < n; ++i) body[i] = static_cast<uint8_t>(n + i);
    writeRecord(b, CONTINUE, body.data(), n);
  }
  file.assign(b.bytes(), b.bytes() + b.size());
  BytesStream s(file);
  RecordReader r(s.in(), file.size());
  size_t at = 0;
  uint16_t n = 0;
  const uint8_t* got;
  size_t length;
  while (r.nextBody(CONTINUE, got, length)) {
    ASSERT_EQ(length, n) << "at " << at;
    for (uint16_t i = 0; i < n; ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(n + i)) << "at " << at;
    at += kHeaderSize + n;
    n = static_cast<uint16_t>((n + 1) % 1000);
  }
  EXPECT_EQ(r.status(), ReadStatus::End);
  EXPECT_EQ(at, file.size());
}

}  // namespace
}  // namespace tb::xls
