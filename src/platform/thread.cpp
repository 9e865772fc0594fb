/*
 * Passes work to one thread through two counting signals: run() sets the work and posts go_, then
 * loop() does it and posts done_. Only the caller's side touches busy_, which means that a done_
 * post is still to be taken.
 */
#include "platform/thread.h"

#include "platform/thread_system.h"

namespace tb::platform {

Helper::~Helper() {
  if (!thread_) return;
  wait();
  work_ = nullptr;  // no work: the loop ends
  threads::post(go_);
  threads::join(thread_);
  threads::freeSignal(go_);
  threads::freeSignal(done_);
}

bool Helper::start(int processors) {
  if (thread_) return true;
  if (refused_) return false;
  // Set before trying, so that a failed start is not tried again.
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
  threads::post(go_);
}

void Helper::wait() {
  if (!busy_) return;
  threads::await(done_);
  busy_ = false;
}

bool Helper::busy() {
  // Taking the signal must clear busy_, or the next wait() would block on a post already used.
  if (busy_ && threads::tryAwait(done_)) busy_ = false;
  return busy_;
}

void Helper::loop(void* self) {
  Helper& h = *static_cast<Helper*>(self);
  for (;;) {
    threads::await(h.go_);
    if (!h.work_) return;
    h.work_(h.arg_);
    threads::post(h.done_);
  }
}

}  // namespace tb::platform
