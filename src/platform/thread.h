// One helper thread for the duration of a job: it takes one piece of work at a time (a block to
// write or to read) while the caller goes on with the next. Made inside an action and ended
// before the action returns; nothing starts one when the library loads.
#pragma once
#include <stdint.h>

#include <atomic>

namespace tb::platform {

class Helper {
 public:
  Helper() = default;
  // Waits for the work in hand and ends the thread.
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Starts the thread on the first call; false where the system gives none, or where the
  // process has fewer than `processors` processors (the caller's and its helpers' together), so
  // that a helper would only take turns with the caller: the caller then does the work itself,
  // as it would without one.
  bool start(int processors = 2);
  // Hands `work` to the thread, once the work before it is done. Only after start().
  void run(void (*work)(void*), void* arg);
  // Waits until the work in hand is done; at once when there is none.
  void wait();
  // Ends the thread once the work in hand is done, without waiting for it to end: a job with
  // several helpers lets them all go before it joins them, so that their ends overlap instead
  // of costing a wake-up each in turn. start() is false afterwards.
  void letGo();
  // True while work handed on is not done yet; never waits.
  bool busy();
  // A moment's pause in a loop that spins on what a helper is doing.
  static void pause();

 private:
  static void loop(void* self);
  // Blocks on `signal` once `count` has moved past `seen` or a short spin has not seen it move.
  static void await(void* signal, const std::atomic<unsigned>& count, unsigned seen);
  void* thread_ = nullptr;
  void* go_ = nullptr;
  void* done_ = nullptr;
  void (*work_)(void*) = nullptr;
  void* arg_ = nullptr;
  // Pieces handed on and pieces done, counted beside the signals: a wait that would end within
  // microseconds watches them instead of sleeping, since waking a sleeping thread costs tens
  // of microseconds on some systems, a large share of the time a 1 MiB block takes to write.
  std::atomic<unsigned> handed_{0};
  std::atomic<unsigned> finished_{0};
  bool busy_ = false;
  bool refused_ = false;
  bool letGo_ = false;
};

// The processors the workers of one job have taken, so that no two of them run on one: the
// system at times starts or wakes a thread on the processor of the thread that made it, and
// two workers that watch for each other's progress on one processor take turns on it, tens of
// microseconds a turn, where on two they would each work at once.
class Processors {
 public:
  // Takes the calling thread's processor; where another worker has it, first moves the thread
  // to one no worker has (Linux; elsewhere the system places threads as it will).
  void take();

 private:
  std::atomic<uint64_t> taken_{0};  // processor k: bit k, for the first 64
};

}  // namespace tb::platform
