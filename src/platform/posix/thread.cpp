#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/thread_system.h"

namespace tb::platform::threads {

namespace {
struct Start {
  void (*main)(void*);
  void* arg;
  pthread_t thread;
#ifdef __linux__
  bool placed;
  cpu_set_t allowed;  // the starter's processors, which the thread may run on once started
#endif
};

// Helpers alive, started here and not yet joined: each new one starts on a processor of its
// own beside its starter's.
std::atomic<unsigned> alive{0};

void* trampoline(void* start) {
  Start& s = *static_cast<Start*>(start);
#ifdef __linux__
  // Started where it was placed; from here on the system may move it as it likes.
  if (s.placed) sched_setaffinity(0, sizeof s.allowed, &s.allowed);
#endif
  s.main(s.arg);
  return nullptr;
}

#ifdef __linux__
// The system may put a new thread on its starter's processor, where it waits until the
// balancing of the processors' loads moves it, milliseconds later (measured on a virtual
// machine of 15: 0.7 to 6 ms; a thread placed on another processor ran after about 0.1 ms),
// while its starter, busy, does the work it was to share. So each new helper is started on
// one of the starter's processors other than the one the starter runs on, helpers alive
// apart, and left free to move once it runs. False where there is no other processor.
bool place(Start& s, pthread_attr_t& attr) {
  if (sched_getaffinity(0, sizeof s.allowed, &s.allowed) != 0) return false;
  const int count = CPU_COUNT(&s.allowed);
  const int here = sched_getcpu();
  if (count < 2 || here < 0 || here >= CPU_SETSIZE) return false;
  const auto me = static_cast<size_t>(here);
  if (!CPU_ISSET(me, &s.allowed)) return false;
  // The (k+1)-th allowed processor after the starter's, round the set.
  const unsigned k = alive.load(std::memory_order_relaxed) % static_cast<unsigned>(count - 1);
  size_t cpu = me;
  for (unsigned seen = 0; seen <= k;) {
    cpu = (cpu + 1) % CPU_SETSIZE;
    if (CPU_ISSET(cpu, &s.allowed)) ++seen;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_attr_setaffinity_np(&attr, sizeof one, &one) == 0;
}
#endif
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
  Start* s = new (std::nothrow) Start{};
  if (!s) return nullptr;
  s->main = main;
  s->arg = arg;
  pthread_attr_t attr;
  const bool sized = pthread_attr_init(&attr) == 0;
  if (sized) {
    pthread_attr_setstacksize(&attr, kStack);
#ifdef __linux__
    s->placed = place(*s, attr);
#endif
  }
  int made = pthread_create(&s->thread, sized ? &attr : nullptr, trampoline, s);
  if (sized) pthread_attr_destroy(&attr);
#ifdef __linux__
  // A processor the system would not start it on: where the system likes, as before.
  if (made != 0 && s->placed) {
    s->placed = false;
    made = pthread_create(&s->thread, nullptr, trampoline, s);
  }
#endif
  if (made != 0) {
    delete s;
    return nullptr;
  }
  alive.fetch_add(1, std::memory_order_relaxed);
  return s;
}

void join(void* thread) {
  Start* s = static_cast<Start*>(thread);
  pthread_join(s->thread, nullptr);
  alive.fetch_sub(1, std::memory_order_relaxed);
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
  // A signal handler can interrupt sem_wait with EINTR before any post is taken, so the wait
  // starts again.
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
