/*
 * Passes work to one lasting thread, a piece at a time, and spreads a job's workers over
 * processors. The caller stores the piece in plain fields, raises a count and posts a signal; the
 * loop runs it and answers with a second count and signal. The counts let a waiter spin briefly,
 * while each signal is taken once per piece.
 */
#include "platform/thread.h"

#include <chrono>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/thread_system.h"

namespace tb::platform {

Helper::~Helper() {
  if (!thread_) return;
  letGo();
  // The signals are freed only after the join, since the loop uses them until it returns.
  threads::join(thread_);
  threads::freeSignal(go_);
  threads::freeSignal(done_);
}

void Helper::letGo() {
  if (!thread_ || letGo_) return;
  // The loop may still be reading work_ for the piece in hand, so it must finish before work_ is
  // cleared.
  wait();
  letGo_ = true;
  work_ = nullptr;  // no work: the loop ends
  handed_.fetch_add(1, std::memory_order_release);
  threads::post(go_);
}

bool Helper::start(int processors) {
  if (thread_) return !letGo_;
  if (refused_) return false;
  // Set before the attempt, so that a failed start is not tried again on later calls.
  refused_ = true;
  if (threads::processors() < processors) return false;
  go_ = threads::newSignal();
  done_ = threads::newSignal();
  if (go_ && done_) thread_ = threads::start(loop, this);
  if (!thread_) {
    if (go_) threads::freeSignal(go_);
    if (done_) threads::freeSignal(done_);
    go_ = done_ = nullptr;
    return false;
  }
  return true;
}

void Helper::run(void (*work)(void*), void* arg) {
  wait();
  work_ = work;
  arg_ = arg;
  busy_ = true;
  // The release makes work_ and arg_ visible to the loop once it sees the new count.
  handed_.fetch_add(1, std::memory_order_release);
  threads::post(go_);
}

void Helper::await(void* signal, const std::atomic<unsigned>& count, unsigned seen) {
  // Long enough to cover the hand-over of the next block while the two sides keep pace, short
  // enough that a side with nothing to do soon sleeps.
  constexpr auto kSpin = std::chrono::microseconds(100);
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (count.load(std::memory_order_acquire) == seen &&
         std::chrono::steady_clock::now() < until) {
    pause();
  }
  // The signal is always taken, so that its count stays that of the pieces.
  threads::await(signal);
}

void Helper::pause() {
#ifdef __SSE2__
  _mm_pause();
#endif
}

void Helper::wait() {
  if (!busy_) return;
  // With the third piece out, handed_ is 3 and finished_ stays 2 until it is done, so 2 is the
  // value to watch.
  await(done_, finished_, handed_.load(std::memory_order_relaxed) - 1);
  busy_ = false;
}

bool Helper::busy() {
  // A successful tryAwait uses up the piece's signal; busy_ must then be cleared, or wait() would
  // block for a second one.
  if (busy_ && threads::tryAwait(done_)) busy_ = false;
  return busy_;
}

void Helper::loop(void* self) {
  Helper& h = *static_cast<Helper*>(self);
  for (unsigned taken = 0;; ++taken) {
    await(h.go_, h.handed_, taken);
    if (!h.work_) return;
    h.work_(h.arg_);
    h.finished_.fetch_add(1, std::memory_order_release);
    threads::post(h.done_);
  }
}

void Processors::take() {
  int at = threads::currentProcessor();
  if (at < 0 || at >= 64) return;
  const uint64_t mine = uint64_t{1} << at;
  // fetch_or returns the earlier bits: on processor 3, mine is 8, and if bit 3 was clear this
  // thread now holds it and stays.
  if (!(taken_.fetch_or(mine, std::memory_order_acq_rel) & mine)) return;
  if (!threads::keepOff(taken_.load(std::memory_order_acquire))) return;
  at = threads::currentProcessor();
  if (at >= 0 && at < 64) taken_.fetch_or(uint64_t{1} << at, std::memory_order_acq_rel);
}

}  // namespace tb::platform
