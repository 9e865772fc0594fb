/*
 * Threads and signals are Win32 handles that callers hold as void*; join ends the life of what
 * start returns, freeSignal that of a signal.
 */
#include <windows.h>

#include <new>

#include "platform/thread_system.h"

namespace tb::platform::threads {

namespace {
struct Start {
  void (*main)(void*);
  void* arg;
  // Stored only after CreateThread returns, when the thread may already run, so trampoline reads
  // just main and arg.
  HANDLE thread;
};

DWORD WINAPI trampoline(LPVOID start) {
  Start& s = *static_cast<Start*>(start);
  s.main(s.arg);
  return 0;
}
}  // namespace

int processors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

// Where the threads of a job run is left to the system here.
int currentProcessor() {
  return -1;
}

bool keepOff(uint64_t mask) {
  (void)mask;
  return false;
}

void* start(void (*main)(void*), void* arg) {
  Start* s = new (std::nothrow) Start{main, arg, nullptr};
  if (!s) return nullptr;
  s->thread = CreateThread(nullptr, 0, trampoline, s, 0, nullptr);
  if (!s->thread) {
    delete s;
    return nullptr;
  }
  return s;
}

// Once per started thread: the wait comes before the delete because trampoline reads the record.
void join(void* thread) {
  Start* s = static_cast<Start*>(thread);
  WaitForSingleObject(s->thread, INFINITE);
  CloseHandle(s->thread);
  delete s;
}

void* newSignal() {
  // Starts at 0 with a maximum of 1, so two posts before an await let only one await through.
  return CreateSemaphoreA(nullptr, 0, 1, nullptr);
}

void post(void* signal) {
  ReleaseSemaphore(static_cast<HANDLE>(signal), 1, nullptr);
}

void await(void* signal) {
  WaitForSingleObject(static_cast<HANDLE>(signal), INFINITE);
}

bool tryAwait(void* signal) {
  // Zero timeout: returns at once, and true has consumed the post.
  return WaitForSingleObject(static_cast<HANDLE>(signal), 0) == WAIT_OBJECT_0;
}

void freeSignal(void* signal) {
  CloseHandle(static_cast<HANDLE>(signal));
}

}  // namespace tb::platform::threads
