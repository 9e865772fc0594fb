// The plug-in as a host application meets it: the shipped library loaded at run time and driven
// only through nbExecAction, with host callbacks that keep script variables the way a host's
// variable table does. Every job is timed against a floor measured in the same run on the same
// number of bytes (the best of several plain ways to move them), on the grid of short texts at
// 1/16, 1/4 and the whole of the largest grid, on a grid of long texts and on one of many
// styles, and printed as one table. bench/README.md says why each rule is there.
//
//   bench_host LIBRARY [FOLDER [JOB]]
//
// FOLDER (default: TMPDIR or /tmp) takes the files; each is removed before it is written, so
// every write goes to a new file, as a script's usually does. JOB runs one job alone on the
// whole grid, for a profiler. Built for Linux and, by scripts/bench, for Windows, where it runs
// under Wine for information. The first open of each round runs in a process of its own:
//   bench_host LIBRARY FOLDER first-open BOOK   prints the seconds of one open of BOOK.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "host/abi.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#ifndef TB_HAVE_XLSXWRITER
#define TB_HAVE_XLSXWRITER 0
#endif
#if TB_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#endif

namespace {

constexpr int kColumns = 256;
constexpr int kMostRows = 16384;

// --- the library, loaded as the host loads it ---------------------------------------------

ExecActionFn execAction = nullptr;
RegisterPlugInFn registerPlugIn = nullptr;

bool loadLibrary(const char* path) {
#ifdef _WIN32
  HMODULE lib = LoadLibraryA(path);
  if (!lib) return false;
  auto symbol = [lib](const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(lib, name));
  };
#else
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "%s\n", dlerror());
    return false;
  }
  auto symbol = [lib](const char* name) { return dlsym(lib, name); };
#endif
  execAction = reinterpret_cast<ExecActionFn>(symbol(TB_ENTRY_NAME(nbExecAction, 8)));
  registerPlugIn = reinterpret_cast<RegisterPlugInFn>(symbol(TB_ENTRY_NAME(nbRegisterPlugIn, 16)));
  return execAction && registerPlugIn;
}

// --- the host's variables: found by name in a hash table, values copied in and out -----------

struct Variable {
  char name[32];
  char* value;
  size_t room;
};
Variable variables[64];

Variable& variable(const char* name) {
  uint32_t h = 2166136261u;
  for (const char* p = name; *p; ++p) h = (h ^ static_cast<uint8_t>(*p)) * 16777619u;
  for (size_t k = h % 64;; k = (k + 1) % 64) {
    Variable& v = variables[k];
    if (!v.name[0]) {
      snprintf(v.name, sizeof v.name, "%s", name);
      v.value = static_cast<char*>(calloc(1, 16));
      v.room = 16;
      return v;
    }
    if (strcmp(v.name, name) == 0) return v;
  }
}

void TB_STDCALL onAddAction(int32_t, const char*, const char*, const unsigned char*, int32_t,
                            int32_t) {}

// The plug-in releases the block with the C library's free.
void TB_STDCALL onGetVariable(const char* name, char** slot) {
  const Variable& v = variable(name);
  size_t n = strlen(v.value) + 1;
  *slot = static_cast<char*>(malloc(n));
  memcpy(*slot, v.value, n);
}

void TB_STDCALL onSetVariable(const char* name, const char* value) {
  Variable& v = variable(name);
  size_t n = strlen(value) + 1;
  if (n > v.room) {
    v.value = static_cast<char*>(realloc(v.value, n));
    v.room = n;
  }
  memcpy(v.value, value, n);
}

const char* result() {
  return variable("r").value;
}

// The parameters as the host hands them over: an array of the texts it holds.
template <typename... Texts>
void exec(int32_t action, Texts... texts) {
  char* params[sizeof...(texts) + 1] = {const_cast<char*>(static_cast<const char*>(texts))...};
  execAction(action, params);
}

// --- measuring ------------------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Every timed step starts with the processor's caches holding none of its data, as after a
// script's other work: a small file and grid would otherwise stay in the caches from the
// round before, and the smaller grids would be timed on memory no script meets.
void coolCaches() {
  static std::vector<char> scratch(size_t{64} << 20);
  static char mark = 0;
  memset(scratch.data(), ++mark, scratch.size());
}

std::string folder;
std::string file(const char* name) {
  return folder + name;
}

// Resident memory of the process.
double residentBytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS m{};
  m.cb = sizeof m;
  return GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m) ? double(m.WorkingSetSize) : 0;
#else
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, pages = 0;
  int got = fscanf(f, "%lu %lu", &size, &pages);
  fclose(f);
  return got == 2 ? double(pages) * double(sysconf(_SC_PAGESIZE)) : 0;
#endif
}

long long fileBytes(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  long long n = ftell(f);
  fclose(f);
  return n;
}

// The save's flush to the disk, which a setting read when the plug-in loads turns off: the
// rows with the flush run in a process of their own.
void setFlush(bool on) {
#ifdef _WIN32
  _putenv(on ? "TABULON_FLUSH=" : "TABULON_FLUSH=0");
  SetEnvironmentVariableA("TABULON_FLUSH", on ? nullptr : "0");
#else
  if (on)
    unsetenv("TABULON_FLUSH");
  else
    setenv("TABULON_FLUSH", "0", 1);
#endif
}

// --- the floors: the same bytes moved the plainest ways, from and to page-aligned memory -------
//
// On some processors the system's copy is several times slower when the memory starts just
// past a page boundary, where malloc puts a large block: a floor in such memory is no floor.
constexpr size_t kChunk = size_t{1} << 20;

char* pageAligned(size_t n) {
#ifdef _WIN32
  char* p = static_cast<char*>(_aligned_malloc(n, 4096));
#else
  char* p = static_cast<char*>(aligned_alloc(4096, n));
#endif
  if (!p) abort();
  memset(p, 'x', n);
  return p;
}
char* chunk() {
  static char* p = pageAligned(kChunk);
  return p;
}

#ifdef _WIN32
int openNew(const std::string& path) {
  return _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, 0600);
}
int writeSome(int fd, const char* p, size_t n) {
  return _write(fd, p, static_cast<unsigned>(n));
}
int readSome(int fd, char* p, size_t n) {
  return _read(fd, p, static_cast<unsigned>(n));
}
int openRead(const std::string& path) {
  return _open(path.c_str(), _O_RDONLY | _O_BINARY);
}
void closeFd(int fd) {
  _close(fd);
}
void syncFd(int fd) {
  _commit(fd);
}
#else
int openNew(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}
long writeSome(int fd, const char* p, size_t n) {
  return ::write(fd, p, n);
}
long readSome(int fd, char* p, size_t n) {
  return ::read(fd, p, n);
}
int openRead(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_CLOEXEC);
}
void closeFd(int fd) {
  close(fd);
}
void syncFd(int fd) {
  fsync(fd);
}
#endif

enum class Write { Calls, Stdio, Reserved };

// One write of `bytes` to a new file the given way, with or without the flush to the disk.
double writeOnce(Write how, const std::string& path, long long bytes, bool durable) {
  remove(path.c_str());
  coolCaches();
  Clock::time_point t0 = Clock::now();
  if (how == Write::Stdio) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return 1e9;
    for (long long left = bytes; left > 0;) {
      const size_t n =
          static_cast<size_t>(std::min<long long>(left, static_cast<long long>(kChunk)));
      fwrite(chunk(), 1, n, f);
      left -= static_cast<long long>(n);
    }
    fflush(f);
    if (durable) syncFd(fileno(f));
    fclose(f);
  } else {
    const int fd = openNew(path);
    if (fd < 0) return 1e9;
#ifdef __linux__
    if (how == Write::Reserved) fallocate(fd, 0, 0, static_cast<off_t>(bytes));
#endif
    for (long long left = bytes; left > 0;) {
      const size_t n =
          static_cast<size_t>(std::min<long long>(left, static_cast<long long>(kChunk)));
      if (writeSome(fd, chunk(), n) <= 0) break;
      left -= static_cast<long long>(n);
    }
    if (durable) syncFd(fd);
    closeFd(fd);
  }
  const double t = since(t0);
  remove(path.c_str());
  return t;
}

// The best of the plain ways to write `bytes` to a new file: write(), fwrite and, where the
// system has it, the space reserved first.
double writeFloor(const std::string& path, long long bytes, bool durable) {
  double best = std::min(writeOnce(Write::Calls, path, bytes, durable),
                         writeOnce(Write::Stdio, path, bytes, durable));
#ifdef __linux__
  best = std::min(best, writeOnce(Write::Reserved, path, bytes, durable));
#endif
  return best;
}

// Reading sums a byte of each block, so that no read can be left out.
double readCalls(const std::string& path) {
  coolCaches();
  Clock::time_point t0 = Clock::now();
  const int fd = openRead(path);
  if (fd < 0) return 1e9;
  size_t sum = 0;
  for (long n; (n = readSome(fd, chunk(), kChunk)) > 0;) sum += size_t(chunk()[n - 1]);
  closeFd(fd);
  const double t = since(t0);
  if (sum == 0) fprintf(stderr, "nothing read from %s\n", path.c_str());
  return t;
}

double readStdio(const std::string& path) {
  coolCaches();
  Clock::time_point t0 = Clock::now();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 1e9;
  size_t sum = 0;
  while (size_t n = fread(chunk(), 1, kChunk, f)) sum += size_t(chunk()[n - 1]);
  fclose(f);
  const double t = since(t0);
  if (sum == 0) fprintf(stderr, "nothing read from %s\n", path.c_str());
  return t;
}

// The file mapped and copied, block by block, into the same page-aligned block.
double readMapped(const std::string& path) {
  const long long bytes = fileBytes(path);
  if (bytes <= 0) return 1e9;
  const size_t size = static_cast<size_t>(bytes);
  coolCaches();
  Clock::time_point t0 = Clock::now();
#ifdef _WIN32
  HANDLE h =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1e9;
  HANDLE m = CreateFileMappingA(h, nullptr, PAGE_READONLY, 0, 0, nullptr);
  const char* p = m ? static_cast<const char*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 0)) : nullptr;
  if (!p) {
    if (m) CloseHandle(m);
    CloseHandle(h);
    return 1e9;
  }
#else
  const int fd = openRead(path);
  if (fd < 0) return 1e9;
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  if (mapped == MAP_FAILED) {
    close(fd);
    return 1e9;
  }
  const char* p = static_cast<const char*>(mapped);
#endif
  size_t sum = 0;
  for (size_t at = 0; at < size; at += kChunk) {
    const size_t n = std::min(kChunk, size - at);
    memcpy(chunk(), p + at, n);
    sum += size_t(chunk()[n - 1]);
  }
#ifdef _WIN32
  UnmapViewOfFile(p);
  CloseHandle(m);
  CloseHandle(h);
#else
  munmap(mapped, size);
  close(fd);
#endif
  const double t = since(t0);
  if (sum == 0) fprintf(stderr, "nothing read from %s\n", path.c_str());
  return t;
}

// The file read by position by as many threads as the open may use (four, or as many as the
// process has processors), block k by thread k % threads into a page-aligned block of its own:
// on a machine with processors to spare this moves the bytes faster than one thread can. The
// blocks are as the open's: 1 MiB, or a smaller file cut into four for each thread (at least
// 128 KiB), so that no thread reads more than its share.
constexpr int kMostReaders = 4;
struct Readers {
  long long bytes = 0;
  int threads = 1;
  long long block = static_cast<long long>(kChunk);
#ifdef _WIN32
  HANDLE file = INVALID_HANDLE_VALUE;
#else
  int fd = -1;
#endif
  size_t sums[kMostReaders] = {};
};
struct Reader {
  Readers* all;
  int index;
};
char* readerChunk(int k) {
  static char* p[kMostReaders] = {};
  if (!p[k]) p[k] = pageAligned(kChunk);
  return p[k];
}
void readBlocks(const Reader& r) {
  Readers& a = *r.all;
  char* const to = readerChunk(r.index);
  const long long step = a.block * a.threads;
  for (long long at = a.block * r.index; at < a.bytes; at += step) {
    const size_t n = static_cast<size_t>(std::min<long long>(a.block, a.bytes - at));
#ifdef _WIN32
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(at);
    o.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(at) >> 32);
    DWORD got = 0;
    if (!ReadFile(a.file, to, static_cast<DWORD>(n), &got, &o) || got == 0) return;
#else
    const ssize_t got = pread(a.fd, to, n, static_cast<off_t>(at));
    if (got <= 0) return;
#endif
    a.sums[r.index] += size_t(to[got - 1]);
  }
}
#ifdef _WIN32
// A thread's start in the system's calling convention, which a lambda does not have on x86.
DWORD WINAPI readerThread(void* r) {
  readBlocks(*static_cast<Reader*>(r));
  return 0;
}
#endif
int readerThreads() {
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  int n = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process; process &= process - 1) ++n;
#else
  cpu_set_t set;
  const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
#endif
  return std::max(1, std::min(kMostReaders, n));
}
double readParallel(const std::string& path) {
  Readers a;
  a.bytes = fileBytes(path);
  a.threads = readerThreads();
  if (a.bytes <= 0 || a.threads < 2) return 1e9;
  const long long even = a.bytes / (a.threads * 4) / 4096 * 4096;
  a.block = std::max(128LL << 10, std::min(even, a.block));
  for (int k = 0; k < a.threads; ++k) readerChunk(k);
  coolCaches();
  Clock::time_point t0 = Clock::now();
  Reader readers[kMostReaders];
  for (int k = 0; k < a.threads; ++k) readers[k] = {&a, k};
#ifdef _WIN32
  a.file =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (a.file == INVALID_HANDLE_VALUE) return 1e9;
  HANDLE threads[kMostReaders] = {};
  for (int k = 1; k < a.threads; ++k)
    threads[k] = CreateThread(nullptr, 0, readerThread, &readers[k], 0, nullptr);
  readBlocks(readers[0]);
  for (int k = 1; k < a.threads; ++k)
    if (threads[k]) {
      WaitForSingleObject(threads[k], INFINITE);
      CloseHandle(threads[k]);
    }
  CloseHandle(a.file);
#else
  a.fd = openRead(path);
  if (a.fd < 0) return 1e9;
  pthread_t threads[kMostReaders];
  bool started[kMostReaders] = {};
  for (int k = 1; k < a.threads; ++k)
    started[k] = pthread_create(
                     &threads[k], nullptr,
                     [](void* r) -> void* {
                       readBlocks(*static_cast<Reader*>(r));
                       return nullptr;
                     },
                     &readers[k]) == 0;
  readBlocks(readers[0]);
  for (int k = 1; k < a.threads; ++k)
    if (started[k]) pthread_join(threads[k], nullptr);
  closeFd(a.fd);
#endif
  const double t = since(t0);
  size_t sum = 0;
  for (size_t v : a.sums) sum += v;
  if (sum == 0) fprintf(stderr, "nothing read from %s\n", path.c_str());
  return t;
}

double readFloor(const std::string& path) {
  return std::min({readCalls(path), readStdio(path), readMapped(path), readParallel(path)});
}

// --- the first open, in a process of its own -------------------------------------------------

std::string self, library;

// Runs this program again with the library, the folder and `args`, its output going where
// this one's goes, and waits for it.
void runSelf(const std::vector<std::string>& args) {
  fflush(stdout);
#ifdef _WIN32
  std::string line = "\"" + self + "\" \"" + library + "\" \"" + folder + "\"";
  for (const std::string& a : args) line += " \"" + a + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return;
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
#else
  std::vector<const char*> argv = {self.c_str(), library.c_str(), folder.c_str()};
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()), environ) !=
      0)
    return;
  int status = 0;
  waitpid(pid, &status, 0);
#endif
}

// Runs `bench_host LIBRARY FOLDER first-open BOOK` and gives the seconds it reports; 1e9 when
// it reports none.
double openInNewProcess(const std::string& book) {
  const std::string answer = file("tb-bench-first.txt");
  remove(answer.c_str());
  coolCaches();
  runSelf({"first-open", book});
  double seconds = 1e9;
  if (FILE* f = fopen(answer.c_str(), "r")) {
    if (fscanf(f, "%lf", &seconds) != 1) seconds = 1e9;
    fclose(f);
  }
  remove(answer.c_str());
  if (seconds == 1e9) {
    fprintf(stderr, "the first open of %s in a new process reported no time: the bench stops\n",
            book.c_str());
    exit(1);
  }
  return seconds;
}

// "R<row>C<column>" for every cell, made the same cheap way for both writers: the row's part
// once a row, the column's digits once a run.
struct CellTexts {
  char columnDigits[kColumns + 1][4];
  char row[16];
  char head[24];
  size_t headLength;
  char value[32];

  CellTexts() {
    for (int c = 1; c <= kColumns; ++c) snprintf(columnDigits[c], 4, "%d", c);
  }
  void startRow(int r) {
    snprintf(row, sizeof row, "%d", r);
    headLength = static_cast<size_t>(snprintf(head, sizeof head, "R%dC", r));
  }
  const char* at(int c) {
    memcpy(value, head, headLength);
    memcpy(value + headLength, columnDigits[c], 4);
    return value;
  }
  // "<row>.<column>", the number of the grid of numbers: the row's digits are those of the
  // head after its "R".
  const char* numberAt(int c) {
    const size_t digits = headLength - 2;
    memcpy(number, head + 1, digits);
    number[digits] = '.';
    memcpy(number + digits + 1, columnDigits[c], 4);
    return number;
  }
  char number[32];
};

// A job that fails measures nothing: its figures would read as a job within its target.
bool answered(const char* what) {
  if (strcmp(result(), "1") == 0) return true;
  fprintf(stderr, "%s answered %s: the bench stops\n", what, result());
  exit(1);
}

// --- the workbooks measured ------------------------------------------------------------------

enum class Cells { Short, Long, Styled, Numbers };
constexpr int kStyles = 250;

struct Grid {
  const char* name;  // for the table
  Cells cells;
  int rows;
  std::string book;  // the saved workbook the jobs load
};

// The longest text a cell holds: "R<row>C<column>" and then letters to 255 bytes.
const char* longText(int r, int c) {
  static char text[256];
  int n = snprintf(text, sizeof text, "R%dC%d ", r, c);
  for (; n < 255; ++n) text[n] = static_cast<char>('a' + n % 26);
  text[255] = 0;
  return text;
}

// A new 2 x 2 workbook grown to the grid's size, with no workbook loaded before.
void newWorkbook(int rows) {
  const std::string path = file("tb-bench-new.xls");
  remove(path.c_str());
  exec(6);
  char count[16];
  snprintf(count, sizeof count, "%d", rows);
  exec(2, path.c_str(), "a", "b", "c", "d", "r");
  answered("tb_XLS_OpenFile");
  exec(13, count, "r");
  answered("tb_XLS_ReDimRow");
  exec(12, "256", "r");
  answered("tb_XLS_ReDimColumn");
}

// The grids of long texts and of many styles, made once and saved, untimed.
void makeBook(const Grid& g) {
  newWorkbook(g.rows);
  char styles[kStyles][8];
  for (int k = 0; g.cells == Cells::Styled && k < kStyles; ++k) {
    char font[64];
    snprintf(font, sizeof font, "Arial,%d,%d,%d,0,%d,red", 8 + k % 20, k % 2, k / 2 % 2, k % 4);
    exec(8, font, k % 3 ? "yellow" : "", k % 5 ? "1,0,1,0" : "0,2,0,2", "255", "s");
    snprintf(styles[k], sizeof styles[k], "%d", k + 2);
  }
  static CellTexts texts;
  for (int r = 1; r <= g.rows; ++r) {
    texts.startRow(r);
    for (int c = 1; c <= kColumns; ++c) {
      const char* style = g.cells == Cells::Styled ? styles[(r * kColumns + c) % kStyles] : "0";
      exec(4, texts.row, texts.columnDigits[c],
           g.cells == Cells::Long ? longText(r, c) : texts.at(c), style, "r");
    }
  }
  answered("tb_XLS_WriteValue");
  remove(g.book.c_str());
  exec(5, g.book.c_str(), "0", "r");
  answered("tb_XLS_SaveFile");
  exec(6);
}

// The grid of short texts, or of numbers written by tb_XLS_WriteNumber, filled through
// nbExecAction, then saved as its book: the seconds of the writes and of the save apart, and
// the grid's resident bytes, read outside the time.
struct Filled {
  double fill;
  double save;
  double gridBytes;
};
Filled fillAndSave(const Grid& g) {
  static CellTexts texts;
  remove(g.book.c_str());
  exec(6);
  coolCaches();
  const double before = residentBytes();
  Clock::time_point t0 = Clock::now();
  newWorkbook(g.rows);
  const bool numbers = g.cells == Cells::Numbers;
  for (int r = 1; r <= g.rows; ++r) {
    texts.startRow(r);
    if (numbers)
      for (int c = 1; c <= kColumns; ++c)
        exec(30, texts.row, texts.columnDigits[c], texts.numberAt(c), "0", "r");
    else
      for (int c = 1; c <= kColumns; ++c)
        exec(4, texts.row, texts.columnDigits[c], texts.at(c), "0", "r");
  }
  const double fill = since(t0);
  answered(numbers ? "tb_XLS_WriteNumber" : "tb_XLS_WriteValue");
  const double grid = residentBytes() - before;
  t0 = Clock::now();
  exec(5, g.book.c_str(), "0", "r");
  const double save = since(t0);
  answered("tb_XLS_SaveFile");
  return {fill, save, grid};
}

// What a call of the fill costs the host alone: an action the plug-in does nothing for, with
// the same texts, and the two assignments of the result that tb_XLS_WriteValue makes.
double emptyCalls(int rows) {
  static CellTexts texts;
  coolCaches();
  Clock::time_point t0 = Clock::now();
  for (int r = 1; r <= rows; ++r) {
    texts.startRow(r);
    for (int c = 1; c <= kColumns; ++c) {
      exec(99, texts.row, texts.columnDigits[c], texts.at(c), "0", "r");
      onSetVariable("r", "1");
      onSetVariable("r", "1");
    }
  }
  return since(t0);
}

#if TB_HAVE_XLSXWRITER
double sheetWriter(int rows) {
  static CellTexts texts;
  const std::string path = file("tb-bench-fill.xlsx");
  remove(path.c_str());
  coolCaches();
  Clock::time_point t0 = Clock::now();
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  options.tmpdir = const_cast<char*>(folder.c_str());
  lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  for (int r = 0; r < rows; ++r) {
    texts.startRow(r + 1);
    for (int c = 0; c < kColumns; ++c)
      worksheet_write_string(ws, static_cast<lxw_row_t>(r), static_cast<lxw_col_t>(c),
                             texts.at(c + 1), nullptr);
  }
  workbook_close(wb);
  double t = since(t0);
  remove(path.c_str());
  return t;
}
#endif

// --- the table ------------------------------------------------------------------------------

struct Samples {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double min() const { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
  double median() const {
    if (v.empty()) return 0;
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  }
};

enum class Unit { Seconds, Bytes, Nanoseconds };

struct Row {
  std::string job;
  const Grid* grid;
  Samples ours;
  Samples reference;  // the floor's, or the other writer's, seconds; empty for none
  bool atMost;        // the target bounds the ratio (or the figure) from above
  double target;
  Unit unit = Unit::Seconds;
  bool judged = true;      // false: for information
  bool floorCheck = true;  // false: a ratio below 1 says something else than a wrong floor
  const char* note = "";

  double ratio() const {
    if (reference.v.empty()) return ours.min();
    return atMost ? ours.min() / reference.min() : reference.min() / ours.min();
  }
};
std::vector<Row> table;

const char* share(int rows) {
  return rows == kMostRows        ? "whole"
         : rows * 4 == kMostRows  ? "1/4"
         : rows * 16 == kMostRows ? "1/16"
                                  : "part";
}

double perCell(const Row& r) {
  return r.unit != Unit::Seconds ? r.ours.min() : r.ours.min() / (double(r.grid->rows) * kColumns);
}

// The budget is of the largest grid; the smaller grids of short texts show that the cost grows
// linearly, their cost per cell agreeing with the whole grid's within 25%. Their ratios are for
// information: a small file and grid would otherwise stay in the processor's caches.
bool printTable() {
  printf("%-40s %-16s %9s %9s %9s %9s %7s %7s %6s %10s\n", "job", "grid", "ours min", "median",
         "floor min", "median", "ratio", "median", "/cell", "target");
  bool all = true;
  for (const Row& r : table) {
    const bool whole = r.grid->rows == kMostRows || r.grid->cells != Cells::Short;
    double base = 0;
    for (const Row& w : table)
      if (w.job == r.job && w.grid->cells == r.grid->cells && w.grid->rows == kMostRows)
        base = perCell(w);
    const double linear = base > 0 ? perCell(r) / base : 1;
    // Bytes are judged as printed, to a hundredth of a byte a cell: the cells take exactly 16
    // bytes, and the few pages of the rest of the workbook and of the process that the fill
    // touches first (8 KiB at the whole grid, 0.002 bytes a cell) are not the grid's.
    const double judged = r.unit == Unit::Bytes && r.reference.v.empty()
                              ? std::round(r.ratio() * 100) / 100
                              : r.ratio();
    const bool within = !whole     ? linear >= 0.75 && linear <= 1.25
                        : r.atMost ? judged <= r.target
                                   : judged >= r.target;
    char ours[24], oursMedian[24], floor[24], floorMedian[24], ratio[24], ratioMedian[24],
        target[24];
    const char* unit = r.unit == Unit::Bytes ? " B" : r.unit == Unit::Nanoseconds ? " ns" : "x";
    if (r.unit == Unit::Seconds) {
      snprintf(ours, sizeof ours, "%.4f", r.ours.min());
      snprintf(oursMedian, sizeof oursMedian, "%.4f", r.ours.median());
    } else {
      snprintf(ours, sizeof ours, "%.2f%s", r.ours.min(), unit);
      snprintf(oursMedian, sizeof oursMedian, "%.2f%s", r.ours.median(), unit);
    }
    if (r.reference.v.empty()) {
      snprintf(floor, sizeof floor, "-");
      snprintf(floorMedian, sizeof floorMedian, "-");
      snprintf(ratio, sizeof ratio, "-");
      snprintf(ratioMedian, sizeof ratioMedian, "-");
    } else {
      snprintf(floor, sizeof floor, "%.4f", r.reference.min());
      snprintf(floorMedian, sizeof floorMedian, "%.4f", r.reference.median());
      snprintf(ratio, sizeof ratio, "%.2fx", r.ratio());
      const double m = r.atMost ? r.ours.median() / r.reference.median()
                                : r.reference.median() / r.ours.median();
      snprintf(ratioMedian, sizeof ratioMedian, "%.2fx", m);
    }
    if (whole)
      snprintf(target, sizeof target, "%s %g%s", r.atMost ? "<=" : ">=", r.target,
               r.unit == Unit::Seconds ? "x" : unit);
    else
      snprintf(target, sizeof target, "+-25%%/cell");
    const char* verdict = !r.judged ? "info" : within ? "ok" : "MISSED";
    char grid[24];
    snprintf(grid, sizeof grid, "%s %s", r.grid->name,
             r.grid->cells == Cells::Short ? share(r.grid->rows) : "whole");
    printf("%-40s %-16s %9s %9s %9s %9s %7s %7s %6.2f %10s  %s%s\n", r.job.c_str(), grid, ours,
           oursMedian, floor, floorMedian, ratio, ratioMedian, linear, target, verdict, r.note);
    all = all && (within || !r.judged);
  }
  printf(
      "seconds; ratio: of the minima (median: of the medians); /cell: the cost of a cell "
      "against the whole grid's\n");
  return all;
}

// A job at or below its floor means the floor is not the fastest plain way: the figures would
// flatter, so the run stops there.
bool floorsHold() {
  for (const Row& r : table) {
    if (r.reference.v.empty() || !r.floorCheck || !r.atMost || r.ratio() >= 1) continue;
    printTable();
    printf("%s, %s grid: %.2fx: the floor is wrong\n", r.job.c_str(), r.grid->name, r.ratio());
    return false;
  }
  return true;
}

const char* kOpenFirst = "first open, in a new process";
const char* kOpenAgain = "open over a same-size workbook";
const char* kSave = "save, the flush off";
const char* kHtml = "HTML export, the flush off";
const char* kSaveFlushed = "save with the flush, vs write+flush";
const char* kHtmlFlushed = "HTML with the flush, vs write+flush";
const char* kFillCall = "fill: a WriteValue call beyond the host";
[[maybe_unused]] const char* kFill = "fill and save, vs the sheet writer";
const char* kMemory = "grid memory, bytes a cell";
const char* kNumbersFill = "fill and save numbers, vs texts";

// One job alone ("fill", "save", "html" or "open") on the whole grid, for a profiler; null: all.
const char* only = nullptr;
bool wanted(const char* job) {
  // The rows with the flush need a process of their own, where the setting is left alone.
  if (strcmp(job, "flushed") == 0) return only && strcmp(only, job) == 0;
  return !only || strcmp(only, job) == 0;
}

// One timed step of ours: caches cooled first.
template <typename Step>
double timed(Step step) {
  coolCaches();
  Clock::time_point t0 = Clock::now();
  step();
  return since(t0);
}

void load(const Grid& g) {
  exec(2, g.book.c_str(), "a", "b", "c", "d", "r");
  answered("tb_XLS_OpenFile");
}

Row& row(const char* job, const Grid& g, double target) {
  table.push_back(Row{job, &g, {}, {}, true, target});
  return table.back();
}

// A job on each of its grids, round after round, each step of ours followed by its floor's,
// so that a busy moment of the machine falls on the job, its floor and every grid alike.
template <typename Step>
bool runJob(const char* name, const char* job, const std::vector<const Grid*>& grids, double target,
            int rounds, Step step, bool floorCheck = true) {
  if (!wanted(name)) return true;
  const size_t first = table.size();
  for (const Grid* g : grids) row(job, *g, target).floorCheck = floorCheck;
  for (int k = 0; k < rounds; ++k)
    for (size_t i = 0; i < grids.size(); ++i) step(*grids[i], table[first + i]);
  return floorsHold();
}

// Returns false when a floor proved wrong.
bool measure(std::vector<Grid>& grids, int rounds) {
  const std::string saved = file("tb-bench-saved.xls"), page = file("tb-bench-page.html"),
                    plain = file("tb-bench-floor.bin");
  std::vector<const Grid*> shortGrids, all, longGrid, styled, whole, numbers;
  for (const Grid& g : grids) {
    all.push_back(&g);
    if (g.cells == Cells::Short) shortGrids.push_back(&g);
    if (g.cells == Cells::Long) longGrid.push_back(&g);
    if (g.cells == Cells::Styled) styled.push_back(&g);
    if (g.cells == Cells::Short && g.rows == kMostRows) whole.push_back(&g);
    if (g.cells == Cells::Numbers) numbers.push_back(&g);
  }

  // The fill makes the short grids' files; the grid's memory from the first round.
  std::vector<Samples> fillSave(shortGrids.size()), fillOnly(shortGrids.size()),
      empty(shortGrids.size()), memory(shortGrids.size()), other(shortGrids.size());
  Samples numbersFill, numbersMemory;
  for (int k = 0; k < (wanted("fill") ? rounds : 1); ++k) {
    for (size_t i = 0; i < shortGrids.size(); ++i) {
      const Grid& g = *shortGrids[i];
      const Filled f = fillAndSave(g);
      fillSave[i].add(f.fill + f.save);
      fillOnly[i].add(f.fill);
      memory[i].add(f.gridBytes / (double(g.rows) * kColumns));
      if (wanted("fill")) empty[i].add(emptyCalls(g.rows));
    }
    // The grid of numbers in turn with the texts', which it is to cost what they cost.
    for (const Grid* g : numbers) {
      const Filled f = fillAndSave(*g);
      numbersFill.add(f.fill + f.save);
      numbersMemory.add(f.gridBytes / (double(g->rows) * kColumns));
    }
  }
  exec(6);
  for (const Grid& g : grids)
    if (g.cells == Cells::Long || g.cells == Cells::Styled) makeBook(g);
#if TB_HAVE_XLSXWRITER
  for (int k = 0; k < 2 && !only; ++k)
    for (size_t i = 0; i < shortGrids.size(); ++i) other[i].add(sheetWriter(shortGrids[i]->rows));
#else
#ifdef _WIN32
  if (!only) printf("no sheet writer in this build to compare the fill with\n");
#else
  if (!only) printf("no sheet writer to compare the fill with (Debian: libxlsxwriter-dev)\n");
#endif
#endif
  if (wanted("fill")) {
    for (size_t i = 0; i < shortGrids.size(); ++i) {
      const Grid& g = *shortGrids[i];
      Row& call = row(kFillCall, g, 12);
      call.unit = Unit::Nanoseconds;
      const double cells = double(g.rows) * kColumns;
      // The fill's and the empty calls' figures in order, so that the minimum is the one less
      // the other's, and the median likewise: a round's pair differs by the machine's noise.
      std::vector<double> full = fillOnly[i].v, none = empty[i].v;
      std::sort(full.begin(), full.end());
      std::sort(none.begin(), none.end());
      for (size_t k = 0; k < full.size() && k < none.size(); ++k)
        call.ours.add((full[k] - none[k]) / cells * 1e9);
      call.judged = g.rows == kMostRows;
#if TB_HAVE_XLSXWRITER
      if (!only) {
        Row& r = row(kFill, g, 20);
        r.ours = fillSave[i];
        r.reference = other[i];
        r.atMost = false;
      }
#endif
      if (only || !TB_HAVE_XLSXWRITER)
        printf("fill and save, %s grid: %.4f s\n", share(g.rows), fillSave[i].min());
      Row& m = row(kMemory, g, 16);
      m.ours = memory[i];
      m.unit = Unit::Bytes;
      for (const Grid* n : numbers) {
        if (g.rows != n->rows) continue;
        Row& r = row(kNumbersFill, *n, 1.25);
        r.ours = numbersFill;
        r.reference = fillSave[i];
        r.floorCheck = false;  // the reference is the texts' fill, not a floor
        Row& nm = row(kMemory, *n, 16);
        nm.ours = numbersMemory;
        nm.unit = Unit::Bytes;
      }
    }
  }

  const auto openFirst = [&](const Grid& g, Row& r) {
    exec(6);
    r.ours.add(openInNewProcess(g.book));
    r.reference.add(readFloor(g.book));
  };
  const auto openAgain = [&](const Grid& g, Row& r) {
    load(g);
    r.ours.add(timed([&] { load(g); }));
    r.reference.add(readFloor(g.book));
  };
  const auto save = [&](bool flush) {
    return [&, flush](const Grid& g, Row& r) {
      load(g);
      remove(saved.c_str());
      r.ours.add(timed([&] { exec(5, saved.c_str(), "0", "r"); }));
      answered("tb_XLS_SaveFile");
      const long long bytes = fileBytes(saved);
      remove(saved.c_str());
      r.reference.add(writeFloor(plain, bytes, flush));
    };
  };
  const auto html = [&](bool flush) {
    return [&, flush](const Grid& g, Row& r) {
      load(g);
      remove(page.c_str());
      r.ours.add(timed([&] { exec(7, page.c_str(), "r"); }));
      answered("tb_XLS_SaveToHtml");
      const long long bytes = fileBytes(page);
      remove(page.c_str());
      r.reference.add(writeFloor(plain, bytes, flush));
    };
  };
  std::vector<const Grid*> savedGrids = shortGrids;
  savedGrids.insert(savedGrids.end(), numbers.begin(), numbers.end());
  std::vector<const Grid*> opened = savedGrids;
  opened.insert(opened.end(), longGrid.begin(), longGrid.end());
  std::vector<const Grid*> exported = opened;
  exported.insert(exported.end(), styled.begin(), styled.end());
  // Targets of the long texts differ from the short ones'.
  auto retarget = [&](const char* job, Cells cells, double target) {
    for (Row& r : table)
      if (r.job == job && r.grid->cells == cells) r.target = target;
  };
  bool ok = runJob("open", kOpenFirst, opened, 2, rounds, openFirst) &&
            runJob("open", kOpenAgain, opened, 1.5, rounds, openAgain) &&
            runJob("save", kSave, savedGrids, 1.25, rounds, save(false)) &&
            runJob("html", kHtml, exported, 1.25, rounds, html(false));
  retarget(kHtml, Cells::Long, 1.5);
  retarget(kHtml, Cells::Styled, 1.5);
  // The durable floor flushes to the disk; a plug-in that does not flush its save comes in
  // far below it (about half), which says that, not that the floor is wrong. Just below it
  // is the disk: its flush varies from round to round by more than a job and its floor differ.
  if (ok) {
    runJob("flushed", kSaveFlushed, whole, 1.2, rounds, save(true), false);
    runJob("flushed", kHtmlFlushed, whole, 1.2, rounds, html(true), false);
    for (Row& r : table) {
      if (r.job != kSaveFlushed && r.job != kHtmlFlushed) continue;
      if (r.ratio() < 0.9) {
        r.judged = false;
        r.note = " (far below the durable floor: this build does not flush)";
      } else if (r.ratio() < 1) {
        r.note = " (at the durable floor, within the disk's flush's spread)";
      }
    }
  }
  exec(6);
  for (const Grid& g : grids) remove(g.book.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_host LIBRARY [FOLDER [fill|save|html|open|flushed]]\n");
    return 2;
  }
  const bool firstOpen = argc > 4 && strcmp(argv[3], "first-open") == 0;
  if (argc > 3 && !firstOpen) only = argv[3];
  // The plug-in reads its flush setting when it loads: off but in the process for the rows
  // with the flush.
  setFlush(only && strcmp(only, "flushed") == 0);
  if (!loadLibrary(argv[1])) {
    fprintf(stderr, "cannot load the plug-in entry points from %s\n", argv[1]);
    return 1;
  }
  const char* tmp = getenv("TMPDIR");
  folder = argc > 2 ? argv[2] : tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  registerPlugIn(onAddAction, nullptr, onGetVariable, onSetVariable);
  library = argv[1];
#ifdef _WIN32
  char me[MAX_PATH];
  self = GetModuleFileNameA(nullptr, me, sizeof me) ? me : argv[0];
#else
  self = argv[0];
#endif

  // One open in this new process: its seconds go to a file the parent reads.
  if (firstOpen) {
    coolCaches();
    const double t = timed([&] { exec(2, argv[4], "a", "b", "c", "d", "r"); });
    if (!answered("tb_XLS_OpenFile")) return 1;
    FILE* f = fopen(file("tb-bench-first.txt").c_str(), "w");
    if (!f) return 1;
    fprintf(f, "%.9f\n", t);
    fclose(f);
    return 0;
  }

  std::vector<Grid> grids;
  auto add = [&](const char* name, Cells cells, int rows) {
    const std::string book = "tb-bench-book-" + std::string(name) + "-" + std::to_string(rows);
    grids.push_back({name, cells, rows, file((book + ".xls").c_str())});
  };
  if (!only) add("short", Cells::Short, kMostRows / 16);
  if (!only) add("short", Cells::Short, kMostRows / 4);
  add("short", Cells::Short, kMostRows);
  // As many bytes as the whole grid of short texts, in texts of 255 bytes.
  if (!only) add("255 B", Cells::Long, 1280);
  if (!only) add("250 styles", Cells::Styled, kMostRows);
  // The largest grid again, a number in every cell; the fill alone compares its fill too.
  if (!only || strcmp(only, "fill") == 0) add("numbers", Cells::Numbers, kMostRows);

  const bool flushed = only && strcmp(only, "flushed") == 0;
  const bool floors = measure(grids, only && !flushed ? 7 : 9);
  if (!floors) return 3;
  if (flushed)
    printf("the save and the page with the flush (the default), in a process of its own\n");
  else
    printf(
        "%d x %d cells of \"R<row>C<column>\", and of numbers <row>.<column>; 1280 x 256 of "
        "255-byte texts; %d styles in turn; every file written anew; TABULON_FLUSH=0\n",
        kMostRows, kColumns, kStyles);
  const bool all = printTable();
  printf(all ? "every row within its target\n" : "some rows miss their target\n");
  if (!only) runSelf({"flushed"});
  return 0;
}
