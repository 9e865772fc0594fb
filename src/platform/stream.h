// Buffered byte streams over the seam: an output buffer handed to its sink in large blocks,
// and an input that can step back. Both keep track of failures instead of stopping at them.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "platform/bytes.h"
#include "platform/thread.h"

namespace tb {

// A stream buffer: page-aligned, since the system's copy between a file and memory is several
// times slower on some processors when the memory starts just past a page boundary, where a
// large malloc puts it. Left as allocated (not zeroed): zeroing a block of which a small file
// uses a few bytes would make all of its pages resident for nothing.
class StreamBytes {
 public:
  static constexpr size_t kAlign = 4096;
  StreamBytes() = default;
  explicit StreamBytes(size_t n) { resize(n); }
  ~StreamBytes() { drop(); }
  StreamBytes(const StreamBytes&) = delete;
  StreamBytes& operator=(const StreamBytes&) = delete;

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void swap(StreamBytes& other) {
    uint8_t* d = data_;
    size_t n = size_;
    data_ = other.data_;
    size_ = other.size_;
    const bool large = large_;
    other.data_ = d;
    other.size_ = n;
    large_ = other.large_;
    other.large_ = large;
  }
  // Keeps the first bytes that both sizes hold; throws std::bad_alloc as a vector would.
  // `large`: a buffer that a large file passes through, in huge pages where the system has
  // them (platform::allocateBuffer).
  void resize(size_t n, bool large = false);

 private:
  void drop();
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool large_ = false;
};

class OutBuffer {
 public:
  static constexpr size_t kBlock = 1 << 20;
  // Room past the block for pieces assembled in place, so that the block fills whole.
  static constexpr size_t kSlack = 64 << 10;
  // With no sink, everything stays in memory (bytes() / size()): for building records apart.
  OutBuffer() : bytes_(kBlock + kSlack) {}
  // The same, starting at `bytes`: for pieces far smaller than a block, whose buffer then comes
  // from the heap's reused memory rather than fresh pages of the system's.
  explicit OutBuffer(size_t bytes) : bytes_(bytes) {}
  // A file's buffer takes the blocks the last one left, if no other buffer has them.
  explicit OutBuffer(Sink& sink);
  ~OutBuffer();
  OutBuffer(const OutBuffer&) = delete;
  OutBuffer& operator=(const OutBuffer&) = delete;

  void put(const void* data, size_t n) {
    if (n <= bytes_.size() - used_) {
      memcpy(bytes_.data() + used_, data, n);
      used_ += n;
    } else {
      putSlow(data, n);
    }
  }
  // n bytes at the end of the buffer, counted as written; the caller fills them before the
  // next call. Hands the block on first when it has no room.
  uint8_t* append(size_t n) {
    uint8_t* p = room(n);
    used_ += n;
    return p;
  }
  // Room for up to `most` bytes at the end of the buffer, for a caller that assembles a piece
  // in place and then keeps what it used.
  uint8_t* room(size_t most) {
    if (most > bytes_.size() - used_) makeRoom(most);
    return bytes_.data() + used_;
  }
  // Counts the bytes assembled in room() up to `end` as written.
  void keep(const void* end) {
    used_ = static_cast<size_t>(static_cast<const uint8_t*>(end) - bytes_.data());
    if (sink_ && used_ >= kBlock) drain();
  }
  // Appends `count` parts in order, part k made by make(piece, k, worker, arg) in a buffer of
  // its own; `worker`, below kMostWorkers, says whose, for the state each keeps apart. Where
  // the system gives helper threads, up to three take parts in turn beside the caller, and each
  // hands its part to the sink itself once the part before it is written: the system's copy of
  // a block then runs on the processor that built it, about twice as fast as from another's
  // cache, and a costly part (numbers to text) is made beside the others. Without a sink or a
  // helper the parts are made here, in order, as one run. A std::bad_alloc of a part is thrown
  // here once every helper has stopped.
  // At most `most` workers: fewer where making a part costs little beside writing it. With
  // `apart`, each worker runs on a processor no other has (platform::Processors), for parts
  // that cost about as much to make as to write; where making costs little beside writing
  // (a save's records), moving a worker (about 50 microseconds) gained nothing measured.
  static constexpr unsigned kMostWorkers = 4;
  using MakePart = void (*)(OutBuffer& piece, size_t part, unsigned worker, void* arg);
  void inParts(size_t count, MakePart make, void* arg, unsigned most = kMostWorkers,
               bool apart = false);
  // Rows to a part, for rows of about `rowBytes` each: seven eighths of a block's worth, so
  // that the later rows of a grid may run somewhat longer than the one measured (their
  // numbers have more digits) and a part still fits its block.
  static constexpr size_t kPart = kBlock / 8 * 7;
  static size_t rowsPerPart(size_t rowBytes) {
    return rowBytes > 0 && rowBytes < kPart ? kPart / rowBytes : 1;
  }
  // Rows split into parts of `perPart` rows, but for the first two, which take a quarter and a
  // half of that: the file's first write waits for the first part to be made, and the second
  // part is made, by a helper that has only just started, while the first is written.
  struct PartRows {
    size_t perPart = 1;
    // The rows, counted from 0, before part k.
    size_t before(size_t k) const {
      const size_t quarter = perPart / 4 > 0 ? perPart / 4 : 1,
                   half = perPart / 2 > 0 ? perPart / 2 : 1;
      if (k == 0) return 0;
      if (k == 1) return quarter;
      return quarter + half + (k - 2) * perPart;
    }
    size_t partsFor(size_t rows) const {
      size_t k = 0;
      while (before(k) < rows) ++k;
      return k;
    }
  };
  // Starts the helpers of the inParts to come (up to `most` workers) now, where about `bytes`
  // more output makes more than one part: a new thread takes tens of microseconds before it
  // runs, which then pass while the caller measures rows and reserves the file's room, rather
  // than while the second part waits to be made.
  void partsAhead(unsigned most, uint64_t bytes);
  // The whole output is to hold about `bytes`, put so far included: passed to the sink
  // (Sink::expect), once the block it may be writing is written.
  void expect(uint64_t bytes);
  // For output of `rows` rows, row 1 of `firstBytes` put last: tells expect() the size from
  // rows measured at the ends of 16 stretches up to the last (rowBytes(r) for row r), each
  // stretch counted as long as the shorter of its ends, so that the size told is seldom more
  // than the output takes: room reserved and left over goes back at close, which costs a small
  // file more than reserving the rest as it comes. Returns the longest row measured, to size
  // parts by (later rows' texts may have more digits).
  template <typename RowBytes>
  size_t expectRows(int rows, size_t firstBytes, RowBytes rowBytes) {
    constexpr int kStretches = 16;
    size_t longest = firstBytes, last = firstBytes;
    uint64_t expected = position();
    for (int k = 1, from = 1; k <= kStretches && from < rows; ++k) {
      const int to = 1 + static_cast<int>(int64_t{rows - 1} * k / kStretches);
      if (to == from) continue;
      const size_t bytes = rowBytes(to);
      expected += uint64_t{bytes < last ? bytes : last} * static_cast<uint64_t>(to - from);
      if (bytes > longest) longest = bytes;
      last = bytes;
      from = to;
    }
    expect(expected);
    return longest;
  }
  // Hands what is buffered to the sink and flushes it; false once any write has failed.
  bool flush();
  // Waits until every block handed to the sink has been written: before the sink is closed
  // without a flush.
  void settle();
  bool failed() const { return failed_; }
  // Marks the output as spoilt, e.g. by a record whose body has the wrong length.
  void fail() { failed_ = true; }

  // Forgets what an in-memory buffer holds, for one that measures pieces one after another.
  void clear() {
    if (!sink_) used_ = 0;
  }
  // What an in-memory buffer holds (with a sink: what is not handed to it yet).
  const uint8_t* bytes() const { return bytes_.data(); }
  size_t size() const { return used_; }
  // Every byte put so far, handed on or not.
  uint64_t position() const { return handed_ + used_; }

 private:
  // A buffer without a sink or a block, for a part's worker to put one in.
  struct Bare {};
  explicit OutBuffer(Bare) {}
  void putSlow(const void* data, size_t n);
  void makeRoom(size_t n);
  // Hands the whole blocks on and keeps the rest, without flushing the sink: a write that ends
  // inside a page makes the system touch that page twice.
  void drain();
  // Hands the first n buffered bytes on.
  void hand(size_t n);
  static void writeBehind(void* self);
  struct Parts;
  static void makeParts(Parts& parts, unsigned worker);
  Sink* sink_ = nullptr;
  StreamBytes bytes_;
  size_t used_ = 0;
  uint64_t handed_ = 0;
  bool failed_ = false;
  // A file of more than a block is written behind: the helper writes the full blocks from
  // `behind_` while the next are assembled, so the system's copy of the bytes overlaps their
  // making. Only the helper touches the sink until it is waited for.
  StreamBytes behind_;
  size_t behindBytes_ = 0;
  bool behindFailed_ = false;
  // The helpers of the last inParts, let go and joined with the buffer; those started ahead
  // of it.
  std::unique_ptr<platform::Helper[]> partHelpers_;
  std::unique_ptr<platform::Helper[]> aheadHelpers_;
  platform::Helper helper_;  // last: ends before the buffers it works on
};

class InStream {
 public:
  // How far back stepBack can always go, also across a refill of the buffer.
  static constexpr size_t kHistory = 4096;
  // A block and the bytes kept in front of it take 1 MiB, so that the ring of blocks read
  // ahead fills whole huge pages.
  static constexpr size_t kBlock = (size_t{1} << 20) - kHistory;
  explicit InStream(Source& source) : source_(source) {}
  // A file smaller than this is read with no helper thread, and the jobs on it take none:
  // starting and ending threads costs more there than they gain (docs/internals.md).
  static constexpr uint64_t kThreadsFrom = uint64_t{4} << 20;
  // Whether the jobs on this stream may take helper threads: a file of unknown size may be
  // large.
  bool threadsPay() const { return source_.size() >= kThreadsFrom; }

  // Reads up to n bytes into dst; returns how many arrived (fewer only at the end).
  size_t read(void* dst, size_t n) {
    if (n <= end_ - pos_) {
      // An empty stream has no buffer yet, and memcpy takes no null even for 0 bytes.
      if (n) memcpy(dst, buf_ + pos_, n);
      pos_ += n;
      return n;
    }
    return readSlow(dst, n);
  }
  // The next n bytes where they lie in the buffer, consumed; null (nothing consumed) when the
  // buffer does not hold them all, and read() must gather them.
  const uint8_t* take(size_t n) {
    if (n > end_ - pos_) return nullptr;
    const uint8_t* p = buf_ + pos_;
    pos_ += n;
    return p;
  }
  // How many bytes the buffer holds beyond the current position.
  size_t buffered() const { return end_ - pos_; }
  // The buffered bytes from the current position, for a caller that walks them itself and
  // then consumes what it used (at most buffered()).
  const uint8_t* window() const { return buf_ + pos_; }
  void consume(size_t n) { pos_ += n; }
  // Moves back n bytes (at most kHistory) from the current position, never before the start.
  void stepBack(size_t n) { pos_ -= n < pos_ - start_ ? n : pos_ - start_; }
  // Skips n bytes; returns how many were there.
  size_t skip(size_t n);
  uint64_t position() const { return base_ + pos_; }
  // True when the source failed to deliver, as opposed to ending.
  bool failed() const { return failed_; }

  // For a job that takes most of a large file by position (Source::readAt), on a stream over a
  // source from its start. holdReadAhead, before the first read: the first block is read
  // without starting the helper, which would read the next ones for nothing; letReadAhead
  // ends the hold, and the helper starts where it would have.
  Source& source() { return source_; }
  void holdReadAhead() { hold_ = true; }
  // What the first block holds while held: the records before the cells, which in a saved
  // workbook take at most about 20 KiB (every style, each font with the longest name); a file
  // with more is read on as any other.
  static constexpr size_t kHead = size_t{64} << 10;
  void letReadAhead();
  // For a job on a large file that takes no thread after all: every block is read here, as a
  // small file's are.
  void readAlone() {
    alone_ = true;
    hold_ = false;
  }
  // The ring of blocks as `slots` buffers of kSlot bytes, for the job's reads by position;
  // null while the helper reads ahead. What was buffered is gone: the job goes on with jumpTo.
  static constexpr size_t kSlot = kHistory + kBlock;
  uint8_t* lendRing(size_t& slots);
  // Goes on from `to`, at least position(): within what is buffered, or read from there.
  void jumpTo(uint64_t to);

 private:
  size_t readSlow(void* dst, size_t n);
  bool refill();
  // Starts the helper on the next blocks, where it pays and there are some.
  void readAheadIfWorth();
  // Takes the next block (`want` bytes, where it is read here) into buf_, with the bytes kept
  // from before in front: how many arrived.
  size_t nextBlock(size_t keep, size_t want);
  static void readAhead(void* self);
  Source& source_;
  // New bytes always arrive at kHistory, the bytes kept from before just in front of them.
  uint8_t* buf_ = nullptr;  // the block being read: a slot of ring_
  size_t start_ = 0;        // the first byte of buf_ that holds source data
  size_t pos_ = 0;          // in buf_
  size_t end_ = 0;          // bytes of buf_ that hold source data
  uint64_t base_ = 0;       // source offset of buf_[0] (wraps before the first refill)
  // The source's failure as of the bytes delivered so far, not of a block read ahead.
  bool failed_ = false;
  // A file of kThreadsFrom or more is read ahead: the helper reads the next blocks into the
  // ring while the caller works on this one, up to kRing - 1 of them, so that a block that
  // takes the parse longer than its read, or the read longer, is made up by the next ones.
  // Block k (the first is 0) lies in slot k % kRing of ring_; without a helper, every block
  // is read into the first. A file of a block or less has a buffer of one slot.
  static constexpr size_t kRing = 4;
  uint8_t* slot(uint64_t block) { return ring_.data() + block % kRing * kSlot; }
  StreamBytes ring_;
  size_t got_[kRing] = {};
  bool gotFailed_[kRing] = {};
  uint64_t block_ = 0;             // the number of the block in buf_
  uint64_t asked_ = 1;             // blocks before this were handed to the helper
  std::atomic<uint64_t> read_{1};  // blocks before this the helper has read
  uint64_t from_ = 0, to_ = 0;     // the blocks of the helper's job
  bool ended_ = false;             // a block short of full arrived: the source has ended
  bool hold_ = false;              // the next refill starts no helper
  bool alone_ = false;             // no refill starts one
  bool lent_ = false;              // the ring was lent: the buffer holds nothing of the source
  platform::Helper helper_;        // last: ends before the buffers it works on
};

}  // namespace tb
