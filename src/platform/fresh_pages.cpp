#include "platform/memory.h"

namespace tb::platform {

namespace {
FreshPagesBeside* active = nullptr;
// Made resident a piece at a time, so that a call that changes the process's mappings (a
// large allocation of the parse) waits for one piece at most.
constexpr size_t kPiece = size_t{2} << 20;
}  // namespace

FreshPagesBeside::FreshPagesBeside() : outer_(active) {
  active = this;
}

FreshPagesBeside::~FreshPagesBeside() {
  helper_.wait();
  active = outer_;
}

void FreshPagesBeside::startOn(void* block, size_t bytes) {
  // A processor for the caller and one for the stream's helper come first: on two, this one
  // would only slow them.
  if (helper_.busy() || !helper_.start(3)) return;
  block_ = static_cast<char*>(block);
  bytes_ = bytes;
  helper_.run(work, this);
}

void FreshPagesBeside::allocated(void* block, size_t bytes) {
  FreshPagesBeside* a = active;
  if (!a) return;
  if (!a->later_) {
    a->startOn(block, bytes);
  } else if (!a->block_) {
    a->block_ = static_cast<char*>(block);
    a->bytes_ = bytes;
  }
}

void FreshPagesBeside::releasing(void* block, size_t bytes) {
  FreshPagesBeside* a = active;
  if (!a) return;
  const char* b = static_cast<const char*>(block);
  const bool overlaps = b < a->block_ + a->bytes_ && a->block_ < b + bytes;
  if (a->later_ && overlaps) {
    a->block_ = nullptr;  // noted, and gone before anyone took it
    a->bytes_ = 0;
  } else if (a->helper_.busy() && overlaps) {
    a->helper_.wait();
  }
}

void FreshPagesBeside::beside() {
  FreshPagesBeside* a = active;
  if (!a || !a->later_) return;
  a->later_ = false;
  if (a->block_) a->startOn(a->block_, a->bytes_);
}

void FreshPagesBeside::work(void* self) {
  FreshPagesBeside& f = *static_cast<FreshPagesBeside*>(self);
  for (size_t at = 0; at < f.bytes_; at += kPiece) {
    const size_t n = f.bytes_ - at < kPiece ? f.bytes_ - at : kPiece;
    if (!makeResident(f.block_ + at, n)) return;
  }
}

}  // namespace tb::platform
