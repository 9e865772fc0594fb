#include "xls/record_reader.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <new>
#include <thread>

#include "platform/memory.h"
#include "platform/thread.h"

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

namespace {

constexpr size_t kColumnAt = kHeaderSize + 2;
constexpr uint16_t kLongestText = 255;  // what a cell holds, as the LABEL's longest body
// The text is copied in one fixed-size piece, which may read past a short record.
constexpr size_t kMostBytes = kHeaderSize + kLabelHead + CellRecord::kInline;
static_assert(kMostBytes >= 16 && kColumnAt == 6);

// What a record that fills the cell at `place` must be, checked in full: a LABEL whose text
// fills its body or a NUMBER, in the cell the grid has next, of a style the file defines.
// Its whole length, or 0 when it is not such a record.
inline size_t inOrderLength(const uint8_t* p, size_t place, size_t rows, size_t columns,
                            int lastStyle) {
  const uint16_t type = u16At(p);
  const uint16_t length = u16At(p + 2);
  const uint16_t row = u16At(p + kHeaderSize);
  const uint16_t column = u16At(p + kColumnAt);
  const uint16_t style = u16At(p + kHeaderSize + 4);
  const uint16_t n = u16At(p + kHeaderSize + 6);
  if (style > lastStyle || row >= rows || column >= columns || row * columns + column != place)
    return 0;
  if (type == LABEL.type ? length != kLabelHead + n || n > kLongestText
                         : type != NUMBER.type || length != kNumberBody)
    return 0;
  return kHeaderSize + length;
}

#ifdef __SSE2__
// A whole cell in one store; `streamed` passes the caches by, which a grid far larger than
// they are gains from, and needs the cell 16-byte aligned.
inline void storeCell(CellRecord* cell, __m128i bytes, bool streamed) {
  if (streamed)
    _mm_stream_si128(reinterpret_cast<__m128i*>(cell), bytes);
  else
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), bytes);
}
#endif

}  // namespace

// A run of records in file order, each into the cell after the one before.
struct RecordReader::InOrder {
  const uint8_t* p;     // the next record
  const uint8_t* end;   // the bytes there are to read
  const uint8_t* stop;  // where the run ends: no record that starts here or later is taken
  size_t place;         // the cell the next record fills
  size_t lastPlace;     // no cell from here on is filled
};

// The common case, in a loop of its own that keeps its state in locals, which the compiler
// would otherwise reload after every copy into a cell: records in file order, texts or
// numbers, as many as the bytes hold whole, up to the run's limits. Each is checked as
// next(LABEL) or next(NUMBER) and the general path below would check it; the run ends at the
// first that is not such a record, with `run` at it, or at a long text that finds no room:
// without `room` the grid's blocks of texts grow as needed, which only the caller's thread may
// do; a run on another thread puts its texts in the room it was given.
//
// A file written in order repeats its records' first 16 bytes (header, row, column, style,
// text length, the text's first bytes) but for the column, one up; a NUMBER its first 10
// (header, row, column, style), its value being no part of the checks. A record that equals
// the one expected so is known good by one comparison, and its length is known before it is
// read, so the next record's address does not wait on this one's.
void RecordReader::fillRun(CellGrid& grid, CellGrid::TextRoom* room, int lastStyle, InOrder& run) {
  const uint8_t* p = run.p;
  const uint8_t* const end = run.end;
  if (static_cast<size_t>(end - p) < kMostBytes) return;
  const uint8_t* const last = run.stop < end - kMostBytes + 1 ? run.stop : end - kMostBytes + 1;
  CellRecord* const cells = grid.unfilled() - grid.filled();
  size_t place = run.place;
  const size_t lastPlace = run.lastPlace;
  const size_t rows = static_cast<size_t>(grid.rows());
  const size_t columns = static_cast<size_t>(grid.columns());
  // The expected record as two little-endian words; the column is the first word's top 16 bits.
  uint64_t expected0 = 0, expected1 = 0;
  uint64_t compared1 = 0;  // the bytes of the second word compared: a NUMBER's style only
  bool known = false;      // whether they hold a record that would pass the checks
  size_t step = 0;         // the whole length of the record expected
#ifdef __SSE2__
  // A small grid from the C library's heap may be only 8-byte aligned on a 32-bit system.
  const bool streamed = reinterpret_cast<uintptr_t>(cells) % 16 == 0;
#endif
  while (p < last && place < lastPlace) {
    uint64_t word0, word1;
    memcpy(&word0, p, 8);
    memcpy(&word1, p + 8, 8);
    if (!known || word0 != expected0 || (word1 & compared1) != expected1) {
      step = inOrderLength(p, place, rows, columns, lastStyle);
      if (step == 0) break;
      known = true;  // the words compare as the library's little-endian fields do
      compared1 = u16At(p) == NUMBER.type ? 0xFFFF : ~uint64_t{0};
    }
    CellRecord* const cell = cells + place;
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
      char* text;
      if (room) {
        text = CellGrid::longTextIn(*room, *cell, n);
      } else {
        cell->TextLength = 0;
        text = grid.longText(*cell, n);
      }
      if (!text) break;  // the general way reports it
      cell->StyleIndex = p[kHeaderSize + 4];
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
    expected1 = word1 & compared1;
    if ((expected0 >> 48) >= columns) known = false;
    p += step;
    ++place;
  }
#ifdef __SSE2__
  _mm_sfence();  // the cells' stores are seen before anything that follows
#endif
  run.p = p;
  run.place = place;
}

// A run too long for one thread is cut into pieces, each parsed by a thread of its own from
// where a record seems to begin, and kept only if the piece before it ends exactly there, in
// the cell before the one it starts in: then it is what the run in one piece gives, byte for
// byte. From the first piece that does not, the caller goes on alone.
struct RecordReader::Pieces {
  static constexpr int kMost = 4;
  struct Piece {
    RecordReader::InOrder run;
    const uint8_t* from;  // where it started
    size_t firstPlace;
    CellGrid* grid;
    int lastStyle;
  };
  Piece piece[kMost];
  platform::Helper helper[kMost - 1];
  int helpers = -1;  // started; -1 before the first try
  // Whether a piece stopped at a long text: the rest of the file goes in one run. Long texts
  // go to the grid's block of texts, which only the caller's thread may grow; pieces are given
  // no room in it (the reads by position are: a file of long texts seldom comes here).
  bool longTexts = false;

  static void work(void* piece) {
    Piece& w = *static_cast<Piece*>(piece);
    CellGrid::TextRoom none;
    fillRun(*w.grid, &none, w.lastStyle, w.run);
  }
};

namespace {
// The smallest piece worth a thread of its own; a test may make it smaller.
constexpr size_t kPieceBytes = size_t{128} << 10;
size_t pieceBytes = kPieceBytes;
bool piecesAlways = false;
bool byPositionAlways = false;
// How far past a piece's nominal start a record is looked for, and how many records in a row
// must fit before one is taken as a start: a text may look like one or two records.
constexpr size_t kSearch = 1024;
constexpr int kChain = 4;

// Where a record that seems to start a run of in-order records lies, from `from` on; null when
// none is found nearby. `place` is the cell it would fill.
const uint8_t* guessStart(const uint8_t* from, const uint8_t* end, size_t rows, size_t columns,
                          int lastStyle, size_t& place) {
  const size_t bytes = static_cast<size_t>(end - from);
  for (size_t i = 0; i < kSearch && i + kMostBytes <= bytes; ++i) {
    const uint8_t* q = from + i;
    const size_t at = size_t{u16At(q + kHeaderSize)} * columns + u16At(q + kColumnAt);
    size_t r = i;
    int fits = 0;
    for (; fits < kChain && r + kMostBytes <= bytes; ++fits) {
      const size_t n =
          inOrderLength(from + r, at + static_cast<size_t>(fits), rows, columns, lastStyle);
      if (n == 0) break;
      r += n;
    }
    if (fits == kChain) {
      place = at;
      return q;
    }
  }
  return nullptr;
}

// Whether the `available` bytes from p begin with a whole cell of a long text: such cells go to
// the grid's block of texts, which only the caller's thread grows.
bool longTextAt(const uint8_t* p, ptrdiff_t available) {
  return available >= ptrdiff_t{kMostBytes} && u16At(p) == LABEL.type &&
         p[kHeaderSize + 6] > CellRecord::kInline;
}

// The room a run over `bytes` of the file may need for its long texts: each takes a record of
// the LABEL's head besides, so at most this share of the bytes.
size_t textRoomFor(size_t bytes) {
  return bytes * kLongestText / (kHeaderSize + kLabelHead + kLongestText) + 1;
}
// Whether `texts` bytes of long texts in `bytes` of the file fill at least half of the room
// taken for them: where they do not, room taken for every block would mostly lie unused, and
// the pages' helper makes all of it resident.
bool roomPays(size_t texts, size_t bytes) {
  return texts > 0 && texts * 2 >= textRoomFor(bytes);
}
// Whether the records in the first bytes from p are mostly long texts, as roomPays judges.
bool mostlyLongTexts(const uint8_t* p, size_t available) {
  constexpr size_t kLook = size_t{64} << 10;
  const size_t bytes = available < kLook ? available : kLook;
  size_t at = 0, texts = 0;
  while (at + kMostBytes <= bytes) {
    const size_t n = kHeaderSize + u16At(p + at + 2);
    if (longTextAt(p + at, static_cast<ptrdiff_t>(bytes - at))) texts += p[at + kHeaderSize + 6];
    at += n;
  }
  return roomPays(texts, at < bytes ? at : bytes);
}

// Makes the cells from `from` up to `to` of a run that is not kept empty again, as the cells
// not filled yet are.
void emptyAgain(CellGrid& grid, size_t from, size_t to) {
  memset(static_cast<void*>(grid.unfilled() - grid.filled() + from), 0,
         (to - from) * sizeof(CellRecord));
}
}  // namespace

void RecordReader::cutIntoPieces(size_t bytes, bool byPosition) {
  pieceBytes = bytes ? bytes : kPieceBytes;
  piecesAlways = bytes != 0;
  byPositionAlways = bytes != 0 && byPosition;
}

bool RecordReader::startHelpers(int processors) {
  if (!pieces_) {
    pieces_.reset(new (std::nothrow) Pieces);
    if (!pieces_) return false;
  }
  Pieces& w = *pieces_;
  if (w.helpers < 0) {
    w.helpers = 0;
    while (w.helpers < Pieces::kMost - 1 && w.helper[w.helpers].start(processors + w.helpers))
      ++w.helpers;
  }
  return true;
}

RecordReader::~RecordReader() = default;

bool RecordReader::fillInPieces(CellGrid& grid, int lastStyle, InOrder& run) {
  const size_t bytes = static_cast<size_t>(run.end - run.p);
  if (bytes < 2 * pieceBytes || grid.rows() == 0 || grid.columns() == 0) return false;
  // Pieces that write fresh memory would stop each other at every huge page they meet first,
  // and take turns with the helper that makes those pages resident: one run is faster there.
  if (!grid.memoryReused() && !piecesAlways) return false;
  if (!in_.threadsPay() && !piecesAlways) return false;
  // A processor for the caller and one for the stream's reader come first.
  if (!startHelpers(3)) return false;
  Pieces& w = *pieces_;
  if ((w.helpers == 0 || w.longTexts) && !piecesAlways) return false;
  size_t count = bytes / pieceBytes;
  if (count > Pieces::kMost) count = Pieces::kMost;
  if (!piecesAlways && count > static_cast<size_t>(w.helpers) + 1)
    count = static_cast<size_t>(w.helpers) + 1;
  const size_t rows = static_cast<size_t>(grid.rows());
  const size_t columns = static_cast<size_t>(grid.columns());
  // Each piece starts where a record seems to begin, past the start of the one before and in a
  // later cell; a piece whose start is not found is left to the one before.
  size_t made = 0;
  for (size_t k = 0; k < count; ++k) {
    Pieces::Piece& piece = w.piece[made];
    const uint8_t* from = run.p;
    size_t place = run.place;
    if (k > 0) {
      from = guessStart(run.p + k * (bytes / count), run.end, rows, columns, lastStyle, place);
      if (!from || from <= w.piece[made - 1].from || place <= w.piece[made - 1].firstPlace ||
          place >= run.lastPlace)
        continue;
    }
    piece.from = from;
    piece.firstPlace = place;
    piece.grid = &grid;
    piece.lastStyle = lastStyle;
    ++made;
  }
  if (made < 2) return false;
  for (size_t k = 0; k < made; ++k) {
    Pieces::Piece& piece = w.piece[k];
    const bool lastPiece = k + 1 == made;
    piece.run = {piece.from, run.end, lastPiece ? run.stop : w.piece[k + 1].from, piece.firstPlace,
                 lastPiece ? run.lastPlace : w.piece[k + 1].firstPlace};
  }
  for (size_t k = 1; k < made; ++k) {
    if (k <= static_cast<size_t>(w.helpers)) w.helper[k - 1].run(Pieces::work, &w.piece[k]);
  }
  fillRun(grid, nullptr, lastStyle, w.piece[0].run);
  for (size_t k = 1; k < made; ++k) {
    if (k <= static_cast<size_t>(w.helpers))
      w.helper[k - 1].wait();
    else
      Pieces::work(&w.piece[k]);
  }
  // The pieces kept: each that ends where the next begins. The cells of those after are made
  // empty again, as the cells not filled yet are.
  size_t kept = 0;
  while (kept + 1 < made && w.piece[kept].run.p == w.piece[kept + 1].from &&
         w.piece[kept].run.place == w.piece[kept + 1].firstPlace)
    ++kept;
  for (size_t k = 1; k < made && !w.longTexts; ++k) {
    const InOrder& r = w.piece[k].run;
    w.longTexts = r.p < r.stop && longTextAt(r.p, r.end - r.p);
  }
  for (size_t k = kept + 1; k < made; ++k)
    emptyAgain(grid, w.piece[k].firstPlace, w.piece[k].run.place);
  run.p = w.piece[kept].run.p;
  run.place = w.piece[kept].run.place;
  return true;
}

// The cells of a large file read by position, in blocks of the source from the first cell on:
// the blocks are taken in order by whichever worker is free, each read into a buffer of the
// worker's own (and a little past its end: the record across that end, and the bytes where the
// next block's first record is looked for) and parsed there, so that the system's copy runs on
// several processors at once and each parse reads what its own processor just wrote. The worker of
// block k also says where block k + 1 starts, from its own bytes, and runs up to that record and
// cell at most: the runs then fill cells that no other run fills. Block k + 1 is kept only where
// block k ended exactly there, as in the pieces above; from the first that is not, the serial parse
// goes on. A file that changes meanwhile gives runs of bytes each read once, in order, which
// the serial parse could have read too.
struct RecordReader::ByPosition {
  // Past a block's end: the longest cell record, and the search for the next block's start.
  static constexpr size_t kPast = InStream::kHistory;
  static_assert(kPast >= kSearch + (kChain + 1) * (kHeaderSize + kLabelHead + kLongestText));
  struct Start {
    std::atomic<int> state{0};  // 0: not said yet; 1: at, place; 2: none, nor for later blocks
    uint64_t at = 0;
    size_t place = 0;
  };
  struct Done {
    bool ran = false;
    uint64_t at = 0;  // where its run ended, and in which cell
    size_t place = 0;
  };
  Source* source;
  CellGrid* grid;
  int lastStyle;
  uint64_t from, end;  // the bytes read so
  size_t lastPlace;
  size_t block, blocks;
  uint8_t* buffers;                 // a slot of InStream::kSlot bytes each
  std::unique_ptr<Start[]> starts;  // blocks + 1
  std::unique_ptr<Done[]> done;
  std::atomic<size_t> halt{SIZE_MAX};  // no block from here on need be read
  std::atomic<size_t> taken{0};        // blocks before this are some worker's
  // The room for each block's long texts, which the caller's worker takes (only its thread may
  // grow the grid's blocks of texts) ahead of the blocks taken: a fresh block of texts then has
  // the time to be made resident, and its first fault holds up the caller's own parse alone.
  struct Room {
    std::atomic<int> state{0};  // 0: not handed yet; 1: handed, maybe empty
    CellGrid::TextRoom texts;
    const char* from = nullptr;  // where its texts start; null for an empty room
  };
  static constexpr size_t kRoomsAhead = 2 * Pieces::kMost;
  std::unique_ptr<Room[]> rooms;
  bool roomsTaken = false;  // whether blocks still get room; the caller's alone, as is
  size_t handed = 0;        // how many blocks' rooms are handed
  struct Worker {
    ByPosition* all;
    size_t index;
  };
  Worker worker[Pieces::kMost];

  void haltAt(size_t k) {
    size_t now = halt.load(std::memory_order_relaxed);
    while (k < now && !halt.compare_exchange_weak(now, k, std::memory_order_relaxed)) {
    }
  }
  static void work(void* w) {
    const Worker& me = *static_cast<Worker*>(w);
    me.all->run(me.index);
  }
  size_t bytesAt(size_t k) const {
    const uint64_t at = from + k * block;
    return static_cast<size_t>(end - at < block + kPast ? end - at : block + kPast);
  }
  // The rooms of the blocks before `last`, in their order; a block past a halt needs none.
  void handRooms(size_t last) {
    for (; handed < last && handed < blocks; ++handed) {
      Room& r = rooms[handed];
      if (roomsTaken && handed < halt.load(std::memory_order_relaxed)) {
        if (grid->takeTextRoom(r.texts, textRoomFor(bytesAt(handed))))
          r.from = r.texts.next;
        else
          roomsTaken = false;  // no memory: the serial parse meets the texts and says so
      }
      r.state.store(1, std::memory_order_release);
    }
  }
  void run(size_t w);
};

void RecordReader::ByPosition::run(size_t w) {
  uint8_t* const buf = buffers + w * InStream::kSlot;
  const size_t rows = static_cast<size_t>(grid->rows());
  const size_t columns = static_cast<size_t>(grid->columns());
  for (;;) {
    const size_t k = taken.fetch_add(1, std::memory_order_relaxed);
    if (k >= blocks || halt.load(std::memory_order_relaxed) <= k) break;
    // Every block taken before this one has its room: the caller waits for the start of its
    // block, which the worker of the one before says only once it has its room.
    if (w == 0) handRooms(k + 1);
    const uint64_t at = from + k * block;
    const size_t n = bytesAt(k);
    const bool read = source->readAt(at, buf, n);
    const uint8_t* next = nullptr;
    size_t nextPlace = 0;
    if (read && k + 1 < blocks)
      next = guessStart(buf + block, buf + n, rows, columns, lastStyle, nextPlace);
    // Its start, which the worker before says once it has read its block, and its room.
    Start& start = starts[k];
    Room& room = rooms[k];
    int state;
    for (unsigned spin = 0; (state = start.state.load(std::memory_order_acquire)) == 0 ||
                            room.state.load(std::memory_order_acquire) == 0;
         ++spin) {
      if (halt.load(std::memory_order_relaxed) <= k) return;
      if (spin < 4096)
        platform::Helper::pause();
      else
        std::this_thread::yield();
    }
    Start& after = starts[k + 1];
    if (state != 1 || !read) {
      after.state.store(2, std::memory_order_release);
      haltAt(k + 1);
      continue;
    }
    const uint8_t* const p = buf + (start.at - at);
    InOrder r{p, buf + n, buf + n, start.place, lastPlace};
    const bool fits = next && next > p && nextPlace > start.place && nextPlace < lastPlace;
    if (fits) {
      r.stop = next;
      r.lastPlace = nextPlace;
      after.at = at + static_cast<uint64_t>(next - buf);
      after.place = nextPlace;
      after.state.store(1, std::memory_order_release);
    } else {
      after.state.store(2, std::memory_order_release);
      haltAt(k + 1);
    }
    if (w == 0) handRooms(taken.load(std::memory_order_relaxed) + kRoomsAhead);
    fillRun(*grid, &room.texts, lastStyle, r);
    done[k] = {true, at + static_cast<uint64_t>(r.p - buf), r.place};
    // The caller's blocks tell whether the rooms are worth their pages.
    if (w == 0 && room.from &&
        !roomPays(static_cast<size_t>(room.texts.next - room.from), static_cast<size_t>(r.p - p)))
      roomsTaken = false;
    if (!fits || r.p != next || r.place != nextPlace) haltAt(k + 1);
  }
  // A block taken from here on is past the end or a halt: every other has its room now.
  if (w == 0) handRooms(taken.load(std::memory_order_relaxed));
}

namespace {
// The blocks of `bytes` read by position among `workers`: several for each, so that the blocks
// are taken by whoever is free and a worker that starts late is made up by the others (a file
// of a few blocks left the caller two and a late helper one); no smaller than a piece worth a
// thread, nor larger than the stream's, whose slots take them.
constexpr size_t kBlocksEach = 4;
size_t blockFor(uint64_t bytes, size_t workers) {
  constexpr uint64_t kPage = 4096;  // whole pages, as the stream's blocks are
  const uint64_t even = bytes / (workers * kBlocksEach) / kPage * kPage;
  if (even >= InStream::kBlock) return InStream::kBlock;
  return even > kPieceBytes ? static_cast<size_t>(even) : kPieceBytes;
}
}  // namespace

// How many cells were filled by position: 0 where it does not pay, or the source cannot.
uint64_t RecordReader::fillByPosition(CellGrid& grid, int lastStyle, uint64_t most) {
  Source& source = in_.source();
  const bool always = byPositionAlways;
  if (piecesAlways && !always) return 0;
  if (!source.readsAt() || end_ == kUnknownSize || grid.rows() == 0 || grid.columns() == 0)
    return 0;
  if (!always && !in_.threadsPay()) return 0;
  size_t block = always && pieceBytes < InStream::kBlock ? pieceBytes : InStream::kBlock;
  const uint64_t from = in_.position();
  const uint64_t end = end_ < source.size() ? end_ : source.size();
  if (from >= end || end - from < 2 * uint64_t{block}) return 0;
  // A processor for the caller comes first; the stream reads nothing meanwhile. Only the first
  // helper is started here: each of the others once the one before has its work, so that the
  // blocks are being read while the next thread starts.
  if (!pieces_) {
    pieces_.reset(new (std::nothrow) Pieces);
    if (!pieces_) return 0;
  }
  Pieces& p = *pieces_;
  const bool starting = p.helpers < 0;
  if (starting) p.helpers = p.helper[0].start(2) ? 1 : 0;
  if (p.helpers == 0 && !always) return 0;
  // Room for long texts only where they fill most of the file's first bytes; elsewhere a block
  // stops at its first long text, and the serial parse goes on from there.
  const bool rooms = mostlyLongTexts(
      in_.window(), in_.buffered() < end - from ? in_.buffered() : static_cast<size_t>(end - from));
  // With fewer than three processors there is no pages' helper, and two workers meeting the
  // fresh blocks of texts took twice the time one run takes (first open of 255-byte texts on
  // two: 18 ms against 8): such a file goes in one run there. The second helper starts now to
  // tell.
  if (rooms && !always) {
    if (starting && p.helpers == 1 && p.helper[1].start(3)) p.helpers = 2;
    if (p.helpers < 2) return 0;
  }
  constexpr size_t kMost = Pieces::kMost;
  if (!always) block = blockFor(end - from, starting ? kMost : static_cast<size_t>(p.helpers) + 1);
  auto w = std::unique_ptr<ByPosition>(new (std::nothrow) ByPosition);
  if (!w) return 0;
  w->blocks = static_cast<size_t>((end - from + block - 1) / block);
  w->starts.reset(new (std::nothrow) ByPosition::Start[w->blocks + 1]);
  w->done.reset(new (std::nothrow) ByPosition::Done[w->blocks]);
  w->rooms.reset(new (std::nothrow) ByPosition::Room[w->blocks]);
  if (!w->starts || !w->done || !w->rooms) return 0;
  w->roomsTaken = rooms;
  const char* const textsBefore = grid.textsMark();
  size_t slots = 0;
  w->buffers = in_.lendRing(slots);
  if (!w->buffers) return 0;
  const size_t filled = grid.filled();
  w->source = &source;
  w->grid = &grid;
  w->lastStyle = lastStyle;
  w->from = from;
  w->end = end;
  w->lastPlace = filled + static_cast<size_t>(most);
  w->block = block;
  w->starts[0].at = from;
  w->starts[0].place = filled;
  w->starts[0].state.store(1, std::memory_order_relaxed);
  for (size_t k = 0; k < kMost; ++k) w->worker[k] = {w.get(), k};
  // Without rooms no worker need wait for the caller's to hand them.
  w->handRooms(rooms ? ByPosition::kRoomsAhead : w->blocks);
  size_t workers = 1;
  for (; workers < kMost && workers < slots; ++workers) {
    platform::Helper& h = p.helper[workers - 1];
    const int started = p.helpers;
    if (static_cast<int>(workers) > started) {
      if (!starting || !h.start(2 + started)) break;
      ++p.helpers;
    }
    h.run(ByPosition::work, &w->worker[workers]);
  }
  // Only now: while pages are made resident, a call that maps memory (a thread's stack) waits,
  // as the system lets the helper take its lock again and again; the workers' starts waited
  // up to the helper's end, 3 to 5 ms of a 6 ms open.
  platform::FreshPagesBeside::beside();
  w->run(0);
  for (size_t k = 1; k < workers; ++k) p.helper[k - 1].wait();
  // The blocks kept: from the first, each that starts where the one before ended.
  uint64_t at = from;
  size_t place = filled;
  size_t kept = 0;
  for (; kept < w->blocks && w->done[kept].ran; ++kept) {
    const ByPosition::Start& start = w->starts[kept];
    if (start.state.load(std::memory_order_relaxed) != 1 || start.at != at || start.place != place)
      break;
    at = w->done[kept].at;
    place = w->done[kept].place;
  }
  for (size_t k = kept; k < w->blocks; ++k)
    if (w->done[k].ran) emptyAgain(grid, w->starts[k].place, w->done[k].place);
  // The room after the kept blocks' texts goes back: rooms were taken in the blocks' order.
  const char* textsEnd = textsBefore;
  for (size_t k = 0; k < kept; ++k)
    if (w->rooms[k].from) textsEnd = w->rooms[k].texts.next;
  grid.keepTextsTo(textsEnd);
  in_.jumpTo(at);
  grid.fillRun(place - filled);
  return place - filled;
}

// A first open of a file of a few MiB: in a new process, starting the workers, the reader and
// the pages' helper, and their first faults, cost more than they gain there
// (docs/internals.md).
bool RecordReader::takesNoThread(const CellGrid& grid) {
  return !piecesAlways && !grid.memoryReused() && in_.source().size() < kAloneBelow;
}

uint64_t RecordReader::fillInOrder(CellGrid& grid, int lastStyle, uint64_t most) {
  const uint8_t* start = in_.window();
  const uint8_t* end = start + (in_.buffered() < left() ? in_.buffered() : left());
  const size_t first = grid.filled();
  InOrder run{start, end, end, first, first + static_cast<size_t>(most)};
  if (!fillInPieces(grid, lastStyle, run)) fillRun(grid, nullptr, lastStyle, run);
  in_.consume(static_cast<size_t>(run.p - start));
  grid.fillRun(run.place - first);
  return run.place - first;
}

bool RecordReader::readCells(CellGrid& grid, uint64_t count, int lastStyle) {
  const bool read = readAllCells(grid, count, lastStyle);
  // The pieces' helpers end while they still watch for work, which a sleeping one would first
  // have to be woken from.
  if (pieces_)
    for (platform::Helper& h : pieces_->helper) h.letGo();
  return read;
}

bool RecordReader::readAllCells(CellGrid& grid, uint64_t count, int lastStyle) {
  const int rows = grid.rows();
  const int columns = grid.columns();
  uint64_t done = 0;
  if (takesNoThread(grid)) {
    in_.readAlone();
  } else {
    // Most of a large file is read by position, which starts the grid's pages' helper once its
    // workers are; the stream goes on where that stopped, read ahead, the pages made resident
    // beside it if they are not yet.
    done = count > 0 ? fillByPosition(grid, lastStyle, count) : 0;
    platform::FreshPagesBeside::beside();
    in_.letReadAhead();
  }
  for (; done < count; ++done) {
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
