#include "platform/stream.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <thread>

#include "platform/memory.h"

namespace tb {

namespace {
// The last large buffer given back, kept for the next of its size: the next open of a large
// file then takes no fresh pages for its ring, which the system would zero first. One, as the
// jobs that use one run one at a time.
struct Spare {
  uint8_t* data = nullptr;
  size_t size = 0;
};
Spare spare;
}  // namespace

void StreamBytes::resize(size_t n, bool large) {
  if (n == size_ && large == large_) return;
  uint8_t* fresh = nullptr;
  if (n && large && spare.data && spare.size == n) {
    fresh = spare.data;
    spare = Spare();
  } else if (n && large) {
    fresh = static_cast<uint8_t*>(platform::allocateBuffer(n));
    if (!fresh) throw std::bad_alloc();
  } else if (n) {
    fresh = static_cast<uint8_t*>(::operator new (n, std::align_val_t{kAlign}));
  }
  if (size_ && n) memcpy(fresh, data_, n < size_ ? n : size_);
  drop();
  data_ = fresh;
  size_ = n;
  large_ = large;
}

void StreamBytes::drop() {
  if (large_ && data_) {
    platform::releaseBuffer(spare.data, spare.size);
    spare = {data_, size_};
  } else if (data_) {
    ::operator delete (data_, std::align_val_t{kAlign});
  }
  data_ = nullptr;
  size_ = 0;
}

namespace {
// The blocks of the last file's output buffer and of its parts' workers, kept for the next
// file: a save or a page then takes no fresh pages, each of which the system would zero at a
// fault of its own (about 270 a block), and unmaps nothing at its end, which a small file
// feels as much as its bytes. What stays between files is at most those four blocks, 4.25 MiB,
// resident as far as a file has used them. A buffer that finds them taken by another one alive
// makes its own.
constexpr size_t kKept = 2 + OutBuffer::kMostWorkers - 2;
struct KeptBlocks {
  std::atomic<bool> taken{false};
  StreamBytes blocks[kKept];
};
KeptBlocks kept;

// Swaps blocks first.. of the kept ones with `mine`, where no other buffer is doing the same;
// a block given back replaces only an empty one, of the size a buffer takes.
void swapKept(StreamBytes* const* mine, size_t first, size_t n, bool giving) {
  if (kept.taken.exchange(true, std::memory_order_acquire)) return;
  for (size_t k = 0; k < n; ++k) {
    StreamBytes& there = kept.blocks[first + k];
    if (!giving || (there.empty() && mine[k]->size() == OutBuffer::kBlock + OutBuffer::kSlack))
      there.swap(*mine[k]);
  }
  kept.taken.store(false, std::memory_order_release);
}
}  // namespace

OutBuffer::OutBuffer(Sink& sink) : sink_(&sink) {
  StreamBytes* const mine[] = {&bytes_, &behind_};
  swapKept(mine, 0, 2, false);
  if (bytes_.size() != kBlock + kSlack) bytes_.resize(kBlock + kSlack);
}

OutBuffer::~OutBuffer() {
  // The helper may still be writing from behind_.
  helper_.wait();
  StreamBytes* const mine[] = {&bytes_, &behind_};
  if (sink_) swapKept(mine, 0, 2, true);
}

void OutBuffer::putSlow(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (!sink_) {
    size_t want = bytes_.size() * 2;
    if (want < used_ + n) want = used_ + n;
    bytes_.resize(want);
    memcpy(bytes_.data() + used_, p, n);
    used_ += n;
    return;
  }
  while (n > 0) {
    size_t room = bytes_.size() - used_;
    size_t take = n < room ? n : room;
    memcpy(bytes_.data() + used_, p, take);
    used_ += take;
    p += take;
    n -= take;
    // At the first size of 1114112 bytes, a full buffer hands on 1048576 and carries 65536 over.
    if (used_ == bytes_.size()) drain();
  }
}

void OutBuffer::makeRoom(size_t n) {
  if (sink_) drain();
  // drain() may have swapped in a buffer of another size, so the room is measured again; if still
  // short, the remainder goes out too before the buffer grows.
  if (sink_ && n > bytes_.size() - used_) hand(used_);
  if (n > bytes_.size() - used_)
    bytes_.resize(used_ + n > 2 * bytes_.size() ? used_ + n : 2 * bytes_.size());
}

void OutBuffer::drain() {
  const size_t n = used_ - used_ % kBlock;
  if (n == 0) return;
  if (!helper_.start()) {
    hand(n);
    return;
  }
  settle();
  if (behind_.size() < kBlock + kSlack) behind_.resize(kBlock + kSlack);
  // The rest goes to the other buffer, which becomes the one assembled in.
  memcpy(behind_.data(), bytes_.data() + n, used_ - n);
  bytes_.swap(behind_);
  used_ -= n;
  handed_ += n;
  if (failed_) return;
  behindBytes_ = n;
  helper_.run(writeBehind, this);
}

void OutBuffer::writeBehind(void* self) {
  OutBuffer& o = *static_cast<OutBuffer*>(self);
  if (!o.sink_->write(o.behind_.data(), o.behindBytes_)) o.behindFailed_ = true;
}

void OutBuffer::settle() {
  helper_.wait();
  if (behindFailed_) failed_ = true;
}

void OutBuffer::hand(size_t n) {
  if (n == 0) return;
  settle();
  if (!failed_ && !sink_->write(bytes_.data(), n)) failed_ = true;
  memmove(bytes_.data(), bytes_.data() + n, used_ - n);
  used_ -= n;
  handed_ += n;
}

// What the workers of inParts share. A part is written by its maker once `written` reaches it,
// so the sink is used by one worker at a time, in order. Each write ends on a 64 KiB piece of
// the file, as the blocks of drain() end on a block: the bytes past the last whole piece are
// carried to the next part, assembled in the room kept in front of it. The system keeps a
// file's cached pages in pieces no larger than the alignment of where they start, so writes
// that end anywhere on a page leave many small pieces at every end, which cost the writes of
// a large file about a tenth more than whole blocks; ends on 64 KiB cost about what whole
// blocks do.
struct OutBuffer::Parts {
  static constexpr size_t kPiece = 64 << 10;
  Parts(OutBuffer& o, size_t n, MakePart m, void* a, unsigned w)
      : out(o), count(n), make(m), arg(a), workers(w) {}
  OutBuffer& out;
  size_t count;
  MakePart make;
  void* arg;
  unsigned workers;
  std::atomic<size_t> written{0};
  std::atomic<bool> failed{false};
  std::atomic<bool> noMemory{false};
  StreamBytes carry{kPiece};
  size_t carried = 0;
  uint64_t handed = 0;  // bytes of the parts, the first part's carry included
  StreamBytes* blocks[kMostWorkers] = {};
  bool apart = false;
  platform::Processors processors;
};

namespace {
// Waits until `written` reaches `part`: mostly for a write of the worker before, a fraction of a
// millisecond, so it watches the count a while before it gives up the processor, which costs
// a call into the system each time. A write that takes far longer (a slow disk, a pipe whose
// reader lags) is waited for asleep, so that the workers do not burn their processors meanwhile.
void awaitTurn(const std::atomic<size_t>& written, size_t part) {
  constexpr unsigned kWatch = 1u << 16;  // about a few milliseconds of watching
  for (unsigned k = 0; written.load(std::memory_order_acquire) != part; ++k) {
    if (k >= kWatch) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    } else if (k % 1024 == 1023) {
      std::this_thread::yield();
    } else {
      platform::Helper::pause();
    }
  }
}
}  // namespace

void OutBuffer::makeParts(Parts& parts, unsigned worker) {
  // The worker's block is assembled in as a buffer without a sink, and goes back where it
  // came from however the worker ends.
  struct Piece {
    StreamBytes& block;
    OutBuffer buffer{Bare()};
    explicit Piece(StreamBytes& b) : block(b) { buffer.bytes_.swap(block); }
    ~Piece() { buffer.bytes_.swap(block); }
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
  };
  Piece piece(*parts.blocks[worker]);
  OutBuffer& out = piece.buffer;
  size_t k = worker;
  try {
    if (out.bytes_.size() < kBlock + kSlack) out.bytes_.resize(kBlock + kSlack);
    for (; k < parts.count; k += parts.workers) {
      out.used_ = Parts::kPiece;
      if (!parts.failed.load(std::memory_order_relaxed) &&
          !parts.noMemory.load(std::memory_order_relaxed))
        parts.make(out, k, worker, parts.arg);
      awaitTurn(parts.written, k);
      uint8_t* const from = out.bytes_.data() + Parts::kPiece - parts.carried;
      memcpy(from, parts.carry.data(), parts.carried);
      const size_t bytes = out.used_ - (Parts::kPiece - parts.carried);
      const size_t whole = bytes - bytes % Parts::kPiece;
      if (out.failed_) parts.failed.store(true, std::memory_order_relaxed);
      if (whole && !parts.failed.load(std::memory_order_relaxed) &&
          !parts.noMemory.load(std::memory_order_relaxed) && !parts.out.sink_->write(from, whole))
        parts.failed.store(true, std::memory_order_relaxed);
      parts.handed += bytes - parts.carried;
      parts.carried = bytes - whole;
      memcpy(parts.carry.data(), from + whole, parts.carried);
      parts.written.store(k + 1, std::memory_order_release);
    }
  } catch (const std::bad_alloc&) {
    // The parts left still take their turns, so that no worker waits for them for ever.
    parts.noMemory.store(true, std::memory_order_relaxed);
    for (; k < parts.count; k += parts.workers) {
      awaitTurn(parts.written, k);
      parts.written.store(k + 1, std::memory_order_release);
    }
  }
}

void OutBuffer::partsAhead(unsigned most, uint64_t bytes) {
  if (!sink_ || aheadHelpers_ || bytes <= kPart) return;
  aheadHelpers_ = std::make_unique<platform::Helper[]>(kMostWorkers - 1);
  for (unsigned w = 1; w < most && w < kMostWorkers; ++w)
    if (!aheadHelpers_[w - 1].start(static_cast<int>(w) + 1)) break;
}

void OutBuffer::inParts(size_t count, MakePart make, void* arg, unsigned most, bool apart) {
  auto owned = aheadHelpers_ ? std::move(aheadHelpers_)
                             : std::make_unique<platform::Helper[]>(kMostWorkers - 1);
  platform::Helper* const helpers = owned.get();
  unsigned workers = 1;
  if (sink_ && count > 1)
    while (workers < most && workers < kMostWorkers && workers < count &&
           helpers[workers - 1].start(static_cast<int>(workers) + 1))
      ++workers;
  if (workers == 1) {
    for (size_t k = 0; k < count; ++k) make(*this, k, 0, arg);
    return;
  }
  // What is buffered goes first: its whole pieces now, the rest in front of the first part.
  settle();
  hand(used_ - used_ % Parts::kPiece);
  Parts parts(*this, count, make, arg, workers);
  memcpy(parts.carry.data(), bytes_.data(), used_);
  parts.carried = used_;
  handed_ += used_;
  used_ = 0;
  // The caller's two blocks serve the first two workers, which leaves them idle meanwhile;
  // the others take kept ones.
  StreamBytes extra[kMostWorkers - 2];
  StreamBytes* const others[] = {&extra[0], &extra[1]};
  static_assert(std::size(others) == kMostWorkers - 2);
  swapKept(others, 2, kMostWorkers - 2, false);
  parts.blocks[0] = &bytes_;
  parts.blocks[1] = &behind_;
  for (unsigned w = 2; w < kMostWorkers; ++w) parts.blocks[w] = &extra[w - 2];
  struct Start {
    Parts* parts;
    unsigned worker;
  };
  Start starts[kMostWorkers];
  parts.apart = apart;
  if (apart) parts.processors.take();
  for (unsigned w = 1; w < workers; ++w) {
    starts[w] = {&parts, w};
    helpers[w - 1].run(
        [](void* s) {
          const Start& start = *static_cast<Start*>(s);
          if (start.parts->apart) start.parts->processors.take();
          makeParts(*start.parts, start.worker);
        },
        &starts[w]);
  }
  makeParts(parts, 0);
  // Their ends overlap, each let go before any is joined, and with the rest of the file: they
  // are joined with the buffer.
  for (unsigned w = 1; w < workers; ++w) helpers[w - 1].letGo();
  partHelpers_ = std::move(owned);
  swapKept(others, 2, kMostWorkers - 2, true);
  memcpy(bytes_.data(), parts.carry.data(), parts.carried);
  handed_ += parts.handed - parts.carried;
  used_ = parts.carried;
  if (parts.failed.load()) failed_ = true;
  if (parts.noMemory.load()) throw std::bad_alloc();
}

void OutBuffer::expect(uint64_t bytes) {
  if (!sink_) return;
  settle();
  sink_->expect(bytes);
}

bool OutBuffer::flush() {
  if (!sink_) return !failed_;
  settle();
  // Nothing more to write behind: the helper ends beside the last write, not after it.
  helper_.letGo();
  hand(used_);
  if (!failed_ && !sink_->flush()) failed_ = true;
  return !failed_;
}

// Keeps the last kHistory bytes in front of the new ones, so that a peek that straddles two
// blocks can still be stepped back without seeking.
bool InStream::refill() {
  const size_t keep = pos_ - start_ < kHistory ? pos_ - start_ : kHistory;
  // Held for a job that reads most of the file by position from its first cells on: what this
  // block holds beyond the records before them would be read twice.
  const size_t want = hold_ ? kHead : kBlock;
  const size_t got = nextBlock(keep, want);
  // In 64 bits: before the first refill pos_ is below kHistory, and base_ wraps.
  base_ = base_ + pos_ - kHistory;
  start_ = kHistory - keep;
  pos_ = kHistory;
  end_ = kHistory + got;
  // A full block says there may be more; a short one that the source has ended, and one
  // that failed that nothing more comes.
  if (got < want || failed_) ended_ = true;
  // Nothing more to read ahead: the helper ends now, beside the parse of the last block,
  // rather than wake up to end when the stream goes.
  if (ended_) helper_.letGo();
  if (hold_)
    hold_ = false;
  else
    readAheadIfWorth();
  return got > 0;
}

void InStream::readAheadIfWorth() {
  if (!buf_ || ended_ || failed_ || alone_ || helper_.busy() || asked_ >= block_ + kRing ||
      !threadsPay() || !helper_.start())
    return;
  from_ = asked_ > block_ + 1 ? asked_ : block_ + 1;
  to_ = block_ + kRing;
  if (ring_.size() < kRing * kSlot) {
    // The first block stays where it is, at the start of the ring.
    ring_.resize(kRing * kSlot, true);
    buf_ = ring_.data();
  }
  asked_ = to_;
  helper_.run(readAhead, this);
}

void InStream::letReadAhead() {
  if (!hold_) return;
  hold_ = false;
  readAheadIfWorth();
}

uint8_t* InStream::lendRing(size_t& slots) {
  if (!buf_ || asked_ > block_ + 1 || helper_.busy()) return nullptr;
  slots = ring_.size() / kSlot;
  start_ = end_ = pos_;
  lent_ = true;
  return ring_.data();
}

void InStream::jumpTo(uint64_t to) {
  const uint64_t at = position();
  if (!lent_ && to - at <= buffered()) {
    pos_ += static_cast<size_t>(to - at);
    return;
  }
  // What the helper read ahead is not wanted.
  helper_.wait();
  const bool lent = lent_;
  lent_ = false;
  if (source_.seek(to)) {
    asked_ = block_ + 1;
    read_.store(block_ + 1, std::memory_order_relaxed);
    // Nothing kept in front: the bytes before `to` were not read here.
    base_ = to - pos_;
    start_ = end_ = pos_;
    ended_ = false;
  } else if (lent) {
    // Sources that lend themselves to reads by position seek; one that does not has lost its
    // place, which is told as a failed read.
    failed_ = ended_ = true;
  } else if (at <= to) {
    skip(static_cast<size_t>(to - at));
  }
}

size_t InStream::nextBlock(size_t keep, size_t want) {
  if (!buf_) {
    // A file of more than a block is read through a ring of blocks in huge pages, read ahead
    // or not: its first huge page costs the system less than a block's worth of small ones.
    if (source_.size() > kBlock)
      ring_.resize(kRing * kSlot, true);
    else
      ring_.resize(kSlot);
    buf_ = ring_.data();
  }
  if (ended_) return 0;
  const uint8_t* const old = buf_ + pos_ - keep;
  const uint64_t next = block_ + 1;
  if (asked_ <= next) {
    // Not handed on: read here, into the same buffer.
    if (keep) memmove(buf_ + kHistory - keep, old, keep);
    const size_t got = source_.read(buf_ + kHistory, want);
    failed_ = source_.failed();
    return got;
  }
  // Handed on: wait for it, a moment spinning as the helper is reading it, then for the job.
  for (int k = 0; read_.load(std::memory_order_acquire) <= next; ++k) {
    if (k == 4096) {
      helper_.wait();
      break;
    }
    platform::Helper::pause();
  }
  uint8_t* const fresh = slot(next);
  memcpy(fresh + kHistory - keep, old, keep);
  buf_ = fresh;
  block_ = next;
  failed_ = gotFailed_[next % kRing];
  return got_[next % kRing];
}

void InStream::readAhead(void* self) {
  InStream& in = *static_cast<InStream*>(self);
  for (uint64_t k = in.from_; k < in.to_; ++k) {
    const size_t at = k % kRing;
    in.got_[at] = in.source_.read(in.slot(k) + kHistory, kBlock);
    in.gotFailed_[at] = in.source_.failed();
    in.read_.store(k + 1, std::memory_order_release);
    if (in.got_[at] < kBlock || in.gotFailed_[at]) return;
  }
}

size_t InStream::readSlow(void* dst, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !refill()) break;
    size_t take = end_ - pos_;
    if (take > n - done) take = n - done;
    memcpy(out + done, buf_ + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

size_t InStream::skip(size_t n) {
  size_t done = 0;
  while (done < n) {
    if (pos_ == end_ && !refill()) break;
    size_t take = end_ - pos_;
    if (take > n - done) take = n - done;
    pos_ += take;
    done += take;
  }
  return done;
}

}  // namespace tb
