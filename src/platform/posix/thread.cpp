#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "platform/thread_system.h"

namespace tb::platform::threads {

namespace {
struct Start {
  void (*main)(void*);
  void* arg;
  pthread_t thread;
};

void* trampoline(void* start) {
  Start& s = *static_cast<Start*>(start);
  s.main(s.arg);
  return nullptr;
}
}  // namespace

// The processors this process may run on, which a container or an affinity mask can make
// fewer than the machine has.
int processors() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

int currentProcessor() {
#ifdef __linux__
  return sched_getcpu();
#else
  return -1;
#endif
}

bool keepOff(uint64_t mask) {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  for (unsigned k = 0; k < 64; ++k)
    if (mask >> k & 1) CPU_CLR(k, &set);
  return CPU_COUNT(&set) > 0 && sched_setaffinity(0, sizeof set, &set) == 0;
#else
  (void)mask;
  return false;
#endif
}

// A helper's work is a loop over blocks, rows or pages with little on its stack; a stack of
// 256 KiB rather than the system's 8 MiB makes each thread's start and end cheaper, which a
// small file's open pays three times (docs/internals.md, "Helper threads").
constexpr size_t kStack = size_t{256} << 10;

void* start(void (*main)(void*), void* arg) {
  Start* s = new (std::nothrow) Start{main, arg, {}};
  if (!s) return nullptr;
  pthread_attr_t attr;
  const bool sized = pthread_attr_init(&attr) == 0;
  if (sized) pthread_attr_setstacksize(&attr, kStack);
  const int made = pthread_create(&s->thread, sized ? &attr : nullptr, trampoline, s);
  if (sized) pthread_attr_destroy(&attr);
  if (made != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

void join(void* thread) {
  Start* s = static_cast<Start*>(thread);
  pthread_join(s->thread, nullptr);
  delete s;
}

void* newSignal() {
  sem_t* s = new (std::nothrow) sem_t;
  if (s && sem_init(s, 0, 0) != 0) {
    delete s;
    return nullptr;
  }
  return s;
}

void post(void* signal) {
  sem_post(static_cast<sem_t*>(signal));
}

void await(void* signal) {
  while (sem_wait(static_cast<sem_t*>(signal)) != 0 && errno == EINTR) {
  }
}

bool tryAwait(void* signal) {
  return sem_trywait(static_cast<sem_t*>(signal)) == 0;
}

void freeSignal(void* signal) {
  sem_destroy(static_cast<sem_t*>(signal));
  delete static_cast<sem_t*>(signal);
}

}  // namespace tb::platform::threads
