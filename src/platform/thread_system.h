// The system's threads and counting signals, as the helper thread uses them; each system
// supplies these in its own folder.
#pragma once
#include <stdint.h>

namespace tb::platform::threads {

int processors();
// A running thread that calls main(arg); null when the system makes none.
void* start(void (*main)(void*), void* arg);
void join(void* thread);
// The processor the calling thread runs on, -1 where the system does not tell.
int currentProcessor();
// Keeps the calling thread off the processors whose bits `mask` sets (processor k: bit k),
// where it may run on any other; false where it has no other or the system cannot.
bool keepOff(uint64_t mask);

// A counting signal that starts at zero; null when the system makes none.
void* newSignal();
void post(void* signal);
void await(void* signal);
// Takes the signal if it is there; never waits.
bool tryAwait(void* signal);
void freeSignal(void* signal);

}  // namespace tb::platform::threads
