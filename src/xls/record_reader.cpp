#include "xls/record_reader.h"

#include <bit>
#include <cstring>
#include <new>

// SSE2 is part of every x86 build: x86-64, and the 32-bit one asks for it.
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tb::xls {

RecordReader::RecordReader(InStream& in, uint64_t bytes)
    : in_(in), end_(bytes == kUnknownSize ? kUnknownSize : in.position() + bytes) {}

bool RecordReader::peek(RecordHeader& header) {
  at_ = in_.position();
  if (in_.buffered() >= kHeaderSize && left() >= kHeaderSize) {
    header = header_ = parseHeader(in_.window());
    status_ = ReadStatus::Ok;
    return true;
  }
  header_ = RecordHeader{};
  if (left() == 0) {
    arrived_ = 0;
    return fail(ReadStatus::End);
  }
  uint8_t bytes[kHeaderSize];
  const size_t got =
      in_.read(bytes, left() < kHeaderSize ? static_cast<size_t>(left()) : kHeaderSize);
  in_.stepBack(got);
  if (got < kHeaderSize) {
    arrived_ = got;
    return fail(got ? ReadStatus::Cut : ReadStatus::End);
  }
  header = header_ = parseHeader(bytes);
  status_ = ReadStatus::Ok;
  return true;
}

bool RecordReader::take(size_t length, const uint8_t*& body) {
  if (kHeaderSize + length > left()) {
    // Nothing is read: the count of bytes left says the record cannot be whole.
    arrived_ = static_cast<size_t>(left() - kHeaderSize);
    return fail(ReadStatus::Cut);
  }
  if (const uint8_t* p = in_.take(kHeaderSize + length)) {
    body = p + kHeaderSize;
    status_ = ReadStatus::Ok;
    return true;
  }
  // Room for the longest body a header can give, made once and checked like every other
  // allocation the file causes.
  if (!scratch_) scratch_.reset(new (std::nothrow) uint8_t[kLongestBody]);
  if (!scratch_) return fail(ReadStatus::NoMemory);
  uint8_t header[kHeaderSize];
  in_.read(header, kHeaderSize);  // peeked, so all there
  const size_t got = in_.read(scratch_.get(), length);
  if (got < length) {
    arrived_ = got;
    return fail(ReadStatus::Cut);
  }
  body = scratch_.get();
  status_ = ReadStatus::Ok;
  return true;
}

bool RecordReader::nextBody(const RecordInfo& record, const uint8_t*& body, size_t& length) {
  RecordHeader h;
  if (!peek(h)) return false;
  if (h.type != record.type) return fail(ReadStatus::WrongType);
  if (h.length < record.minBody || h.length > record.maxBody) return fail(ReadStatus::BadLength);
  length = h.length;
  return take(h.length, body);
}

bool RecordReader::nextAny(RecordHeader& header, const uint8_t*& body) {
  return peek(header) && take(header.length, body);
}

bool RecordReader::skip() {
  RecordHeader h;
  if (!peek(h)) return false;
  const size_t whole = kHeaderSize + h.length;
  if (whole > left()) {
    arrived_ = static_cast<size_t>(left() - kHeaderSize);
    return fail(ReadStatus::Cut);
  }
  const size_t got = in_.skip(whole);
  if (got < whole) {
    arrived_ = got - kHeaderSize;
    return fail(ReadStatus::Cut);
  }
  return true;
}

#ifdef __SSE2__
// A whole cell in one store; `streamed` passes the caches by, which a grid far larger than
// they are gains from, and needs the cell 16-byte aligned.
namespace {
inline void storeCell(CellRecord* cell, __m128i bytes, bool streamed) {
  if (streamed)
    _mm_stream_si128(reinterpret_cast<__m128i*>(cell), bytes);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), bytes);
}
}  // namespace
#endif

// The common case, in a loop of its own that keeps its state in locals, which the compiler
// would otherwise reload after every copy into a cell: records in file order, texts or
// numbers, as many as the stream's buffer holds whole, at most `most`. Each is checked as
// next(LABEL) or next(NUMBER) and the general path below would check it; the first that is
// not such a record goes the general way. Returns how many it took.
//
// A file written in order repeats its records' first 16 bytes (header, row, column, style,
// text length, the text's first bytes) but for the column, one up. A record that equals the
// one expected so is known good by one comparison, and its length is known before it is
// read, so the next record's address does not wait on this one's.
uint64_t RecordReader::fillInOrder(CellGrid& grid, int lastStyle, uint64_t most) {
  const uint8_t* start = in_.window();
  const uint8_t* p = start;
  const uint8_t* end = start + (in_.buffered() < left() ? in_.buffered() : left());
  CellRecord* cell = grid.unfilled();
  size_t place = grid.filled();
  const size_t rows = static_cast<size_t>(grid.rows());
  const size_t columns = static_cast<size_t>(grid.columns());
  // The text is copied in one fixed-size piece, which may read past a short record.
  constexpr size_t kMostBytes = kHeaderSize + kLabelHead + CellRecord::kInline;
  constexpr size_t kColumnAt = kHeaderSize + 2;
  static_assert(kMostBytes >= 16 && kColumnAt == 6);
  constexpr uint16_t kLongestText = 255;  // what a cell holds, as the LABEL's longest body
  // The expected record as two little-endian words; the column is the first word's top 16 bits.
  uint64_t expected0 = 0, expected1 = 0;
  bool known = false;  // whether they hold a record that would pass the checks
  size_t step = 0;     // the whole length of the record expected
  uint64_t taken = 0;
#ifdef __SSE2__
  // A small grid from the C library's heap may be only 8-byte aligned on a 32-bit system.
  const bool streamed = reinterpret_cast<uintptr_t>(cell) % 16 == 0;
#endif
  while (taken < most && static_cast<size_t>(end - p) >= kMostBytes) {
    uint64_t word0, word1;
    memcpy(&word0, p, 8);
    memcpy(&word1, p + 8, 8);
    if (!known || word0 != expected0 || word1 != expected1) {
      const uint16_t type = u16At(p);
      const uint16_t length = u16At(p + 2);
      const uint16_t row = u16At(p + kHeaderSize);
      const uint16_t column = u16At(p + kColumnAt);
      const uint16_t style = u16At(p + kHeaderSize + 4);
      const uint16_t n = u16At(p + kHeaderSize + 6);
      if (style > lastStyle || row >= rows || column >= columns || row * columns + column != place)
        break;
      if (type == LABEL.type ? length != kLabelHead + n || n > kLongestText
                             : type != NUMBER.type || length != kNumberBody)
        break;
      step = kHeaderSize + length;
      known = true;  // the words compare as the library's little-endian fields do
    }
    const uint8_t n = p[kHeaderSize + 6];
    if (u16At(p) == NUMBER.type) {
#ifdef __SSE2__
      // A number cell in one store as well: no text, the style, the mark, the value.
      static_assert(sizeof(CellRecord) == 16 && 2 + CellRecord::kNumberAt == 8);
      uint64_t value;
      memcpy(&value, p + kHeaderSize + 6, 8);
      const uint64_t head = uint64_t{p[kHeaderSize + 4]} << 8 |
                            uint64_t{static_cast<uint8_t>(CellRecord::kNumberMark)} << 16;
      const __m128i bytes =
          _mm_set_epi64x(static_cast<long long>(value), static_cast<long long>(head));
      storeCell(cell, bytes, streamed);
#else
      cell->TextLength = 0;
      cell->StyleIndex = p[kHeaderSize + 4];
      grid.setNumber(*cell, f64At(p + kHeaderSize + 6));
#endif
    } else if (n > CellRecord::kInline) {
      // A long text: into the grid's block, once the whole record is in the buffer.
      if (static_cast<size_t>(end - p) < step) break;
      cell->TextLength = 0;
      cell->StyleIndex = p[kHeaderSize + 4];
      char* text = grid.longText(*cell, n);
      if (!text) break;  // the general way reports it
      // In whole chunks where the bytes after the record are there to read: a copy of a
      // length known only now would go the slow general way. The grid's block has room for
      // the overshoot, which the next text overwrites.
      const uint8_t* from = p + kHeaderSize + kLabelHead;
      if (static_cast<size_t>(end - p) >= step + CellGrid::kTextOvershoot)
        for (size_t k = 0; k < n; k += CellGrid::kTextOvershoot)
          memcpy(text + k, from + k, CellGrid::kTextOvershoot);
      else
        memcpy(text, from, n);
    } else {
#ifdef __SSE2__
      // The cell in one store that passes the caches by: the grid is far larger than they are,
      // and a plain store would first read each line of it from memory. From the text length
      // on the record reads as a cell but for the length's high byte (0), where the style goes.
      __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + kHeaderSize + 6));
      bytes = _mm_insert_epi16(bytes, n | p[kHeaderSize + 4] << 8, 0);
      // An empty text's cell takes no number mark from the next record's bytes.
      if (n == 0) bytes = _mm_insert_epi16(bytes, 0, 1);
      storeCell(cell, bytes, streamed);
#else
      cell->TextLength = 0;
      cell->StyleIndex = p[kHeaderSize + 4];  // a style is at most 255
      memcpy(grid.resizeText(*cell, n), p + kHeaderSize + kLabelHead, CellRecord::kInline);
      if (n == 0) cell->clearNumber();  // the copy brings the next record's bytes
#endif
    }
    // The next record expected: this one, the column one up; none past the end of the row.
    expected0 = word0 + (uint64_t{1} << 48);
    expected1 = word1;
    if ((expected0 >> 48) >= columns) known = false;
    p += step;
    ++cell;
    ++place;
    ++taken;
  }
#ifdef __SSE2__
  _mm_sfence();  // the cells' stores are seen before anything that follows
#endif
  in_.consume(static_cast<size_t>(p - start));
  grid.fillRun(static_cast<size_t>(taken));
  return taken;
}

bool RecordReader::readCells(CellGrid& grid, uint64_t count, int lastStyle) {
  const int rows = grid.rows();
  const int columns = grid.columns();
  for (uint64_t done = 0; done < count; ++done) {
    done += fillInOrder(grid, lastStyle, count - done);
    if (done == count) break;
    Label label{};
    Number number{};
    const bool isNumber = nextIs(NUMBER);
    if (isNumber ? !next(NUMBER, number) : !next(LABEL, label)) return false;
    if (isNumber) label = {number.row, number.column, number.style, 0, nullptr};
    if (label.row >= rows || label.column >= columns || label.style > lastStyle)
      return fail(ReadStatus::BadBody);
    // The cell the record names, not the one the count points at. A file written in order
    // fills the grid cell after cell; any other order settles it first.
    const size_t place = static_cast<size_t>(label.row) * static_cast<size_t>(columns) +
                         static_cast<size_t>(label.column);
    if (place != grid.filled()) grid.settle();
    CellRecord& cell =
        place == grid.filled() ? grid.fillNext() : grid.at(label.row + 1, label.column + 1);
    cell.StyleIndex = static_cast<uint8_t>(label.style);
    if (isNumber) {
      grid.setNumber(cell, number.value);
      continue;
    }
    const auto n = static_cast<uint8_t>(label.textLength);
    char* text = n > CellRecord::kInline ? grid.longText(cell, n) : grid.resizeText(cell, n);
    if (!text) return fail(ReadStatus::NoMemory);
    if (label.textLength) memcpy(text, label.text, label.textLength);
  }
  return true;
}

}  // namespace tb::xls
