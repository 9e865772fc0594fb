// The system's threads and counting signals, as the helper thread uses them; each system
// supplies these in its own folder.
#pragma once

namespace tb::platform::threads {

int processors();
// A running thread that calls main(arg); null when the system makes none.
void* start(void (*main)(void*), void* arg);
void join(void* thread);

// A counting signal that starts at zero; null when the system makes none.
void* newSignal();
void post(void* signal);
void await(void* signal);
// Takes the signal if it is there; never waits.
bool tryAwait(void* signal);
void freeSignal(void* signal);

}  // namespace tb::platform::threads
