// The plug-in as a host application meets it: the shipped library loaded at run time and driven
// only through nbExecAction, with host callbacks that keep script variables the way a host's
// variable table does. Every job is timed against a floor measured in the same run on the same
// number of bytes, at 1/16, 1/4 and the whole of the largest grid, and printed as one table.
//
//   bench_host LIBRARY [FOLDER [JOB]]
//
// FOLDER (default: TMPDIR or /tmp) takes the files; each is removed before it is written, so
// every write goes to a new file, as a script's usually does. JOB runs one job alone on the
// whole grid, for a profiler. Built for Linux and, by scripts/bench, for Windows, where it runs
// under Wine for information.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host/abi.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#else
#include <dlfcn.h>
#include <unistd.h>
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

// The floors: as many bytes written to a new file, or read back, in 1 MiB calls.
std::vector<char> block(1 << 20, 'x');

double fwriteFloor(const std::string& path, long long bytes) {
  remove(path.c_str());
  coolCaches();
  Clock::time_point t0 = Clock::now();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  for (long long left = bytes; left > 0;) {
    size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(block.size())));
    fwrite(block.data(), 1, n, f);
    left -= static_cast<long long>(n);
  }
  fclose(f);
  double t = since(t0);
  remove(path.c_str());
  return t;
}

double freadFloor(const std::string& path) {
  coolCaches();
  Clock::time_point t0 = Clock::now();
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return 0;
  size_t sum = 0;
  while (size_t n = fread(block.data(), 1, block.size(), f)) sum += n + size_t(block[n - 1]);
  fclose(f);
  double t = since(t0);
  if (sum == 0) fprintf(stderr, "nothing read from %s\n", path.c_str());
  return t;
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
};

bool answered(const char* what) {
  if (strcmp(result(), "1") == 0) return true;
  fprintf(stderr, "%s answered %s\n", what, result());
  return false;
}

// A new 2 x 2 workbook grown to rows x 256, every cell written through nbExecAction, then
// saved as `book`, with no workbook loaded before. Gives the seconds and the grid's resident
// bytes, whose reading is left out of the time.
struct Filled {
  double seconds;
  double gridBytes;
};
Filled fillAndSave(int rows, const std::string& book) {
  static CellTexts texts;
  const std::string path = file("tb-bench-fill.xls");
  remove(path.c_str());
  remove(book.c_str());
  exec(6);
  char count[16];
  snprintf(count, sizeof count, "%d", rows);
  coolCaches();
  const double before = residentBytes();
  Clock::time_point t0 = Clock::now();
  exec(2, path.c_str(), "a", "b", "c", "d", "r");
  exec(13, count, "r");
  exec(12, "256", "r");
  for (int r = 1; r <= rows; ++r) {
    texts.startRow(r);
    for (int c = 1; c <= kColumns; ++c)
      exec(4, texts.row, texts.columnDigits[c], texts.at(c), "0", "r");
  }
  double seconds = since(t0);
  answered("tb_XLS_WriteValue");
  const double grid = residentBytes() - before;
  t0 = Clock::now();
  exec(5, book.c_str(), "0", "r");
  seconds += since(t0);
  answered("tb_XLS_SaveFile");
  remove(path.c_str());
  return {seconds, grid};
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

struct Row {
  const char* job;
  int rows;
  double ours;       // seconds, or bytes a cell
  double reference;  // the floor's or the other writer's seconds; 0 for none
  double ratio;
  bool atMost;  // the target bounds the ratio from above
  double target;
};
std::vector<Row> table;

const char* share(int rows) {
  return rows == kMostRows        ? "whole"
         : rows * 4 == kMostRows  ? "1/4"
         : rows * 16 == kMostRows ? "1/16"
                                  : "part";
}

// Cost per cell: seconds, or bytes for the memory rows, which are measured per cell already.
double perCell(const Row& r) {
  return r.reference == 0 ? r.ours : r.ours / (double(r.rows) * kColumns);
}

// The budget is of the largest grid; the smaller grids show that the cost grows linearly, their
// cost per cell agreeing with the whole grid's within 25%. Their ratios are for information: a
// small file and grid would otherwise stay in the processor's caches and flatter the floors.
bool printTable() {
  printf("%-34s %-5s %10s %10s %8s %9s %15s  %s\n", "job", "grid", "ours", "reference", "ratio",
         "per cell", "target", "");
  bool all = true;
  for (const Row& r : table) {
    const bool memory = r.reference == 0, whole = r.rows == kMostRows;
    double base = 0;
    for (const Row& w : table)
      if (w.job == r.job && w.rows == kMostRows) base = perCell(w);
    const double linear = base > 0 ? perCell(r) / base : 1;
    const bool within = !whole     ? linear >= 0.75 && linear <= 1.25
                        : r.atMost ? r.ratio <= r.target
                                   : r.ratio >= r.target;
    char ours[32], reference[32], ratio[32], target[32];
    if (memory) {
      snprintf(ours, sizeof ours, "%.2f B", r.ours);
      snprintf(reference, sizeof reference, "-");
      snprintf(ratio, sizeof ratio, "-");
    } else {
      snprintf(ours, sizeof ours, "%.4f s", r.ours);
      snprintf(reference, sizeof reference, "%.4f s", r.reference);
      snprintf(ratio, sizeof ratio, "%.2fx", r.ratio);
    }
    if (whole)
      snprintf(target, sizeof target, "%s %g%s", r.atMost ? "<=" : ">=", r.target,
               memory ? " B" : "x");
    else
      snprintf(target, sizeof target, "per cell +-25%%");
    printf("%-34s %-5s %10s %10s %8s %9.2f %15s  %s\n", r.job, share(r.rows), ours, reference,
           ratio, linear, target, within ? "ok" : "MISSED");
    all = all && within;
  }
  printf("per cell: the cost of a cell against the whole grid's\n");
  return all;
}

const char* kOpenFirst = "open, first time in the process";
const char* kOpenAgain = "open over a same-size workbook";
const char* kSave = "save to a new file";
const char* kHtml = "HTML export to a new file";
const char* kFill = "fill and save, vs the sheet writer";
const char* kMemory = "grid memory, bytes a cell";

// One job alone ("fill", "save", "html" or "open") on the whole grid, for a profiler; null: all.
const char* only = nullptr;
bool wanted(const char* job) {
  return !only || strcmp(only, job) == 0;
}

std::string bookOf(int rows) {
  return file(("tb-bench-book-" + std::to_string(rows) + ".xls").c_str());
}

// One timed step of ours: caches cooled first.
template <typename Step>
double timed(Step step) {
  coolCaches();
  Clock::time_point t0 = Clock::now();
  step();
  return since(t0);
}

struct Best {
  double ours = 1e9;
  double floor = 1e9;
};

// Each job goes through the sizes in turn, round after round, each size against its floor, so
// that a busy moment of the machine falls on every size alike and the costs per cell compare.
void measure(const std::vector<int>& sizes, int rounds) {
  const std::string saved = file("tb-bench-saved.xls"), page = file("tb-bench-page.html"),
                    plain = file("tb-bench-floor.bin");
  const size_t n = sizes.size();
  // The workbook of a size, loaded from its file; a save and an export then work on it.
  auto load = [&](size_t i) {
    exec(2, bookOf(sizes[i]).c_str(), "a", "b", "c", "d", "r");
    answered("tb_XLS_OpenFile");
  };

  // Fill and save, which also makes each size's file; the grid's memory from the first round.
  std::vector<double> fillSave(n, 1e9), memory(n, 0), other(n, 1e9);
  for (int k = 0; k < (wanted("fill") ? rounds : 1); ++k) {
    for (size_t i = 0; i < n; ++i) {
      const Filled f = fillAndSave(sizes[i], bookOf(sizes[i]));
      fillSave[i] = std::min(fillSave[i], f.seconds);
      if (k == 0) memory[i] = f.gridBytes / (double(sizes[i]) * kColumns);
    }
  }
#if TB_HAVE_XLSXWRITER
  for (int k = 0; k < 2 && !only; ++k)
    for (size_t i = 0; i < n; ++i) other[i] = std::min(other[i], sheetWriter(sizes[i]));
#else
#ifdef _WIN32
  printf("no sheet writer in this build to compare the fill with\n");
#else
  printf("no sheet writer to compare the fill with (Debian: libxlsxwriter-dev)\n");
#endif
#endif

  std::vector<Best> save(n), html(n), first(n), again(n);
  for (int k = 0; k < rounds && wanted("save"); ++k) {
    for (size_t i = 0; i < n; ++i) {
      load(i);
      remove(saved.c_str());
      save[i].ours = std::min(save[i].ours, timed([&] { exec(5, saved.c_str(), "0", "r"); }));
      answered("tb_XLS_SaveFile");
      remove(saved.c_str());
      save[i].floor = std::min(save[i].floor, fwriteFloor(plain, fileBytes(bookOf(sizes[i]))));
    }
  }
  for (int k = 0; k < rounds && wanted("html"); ++k) {
    for (size_t i = 0; i < n; ++i) {
      load(i);
      remove(page.c_str());
      html[i].ours = std::min(html[i].ours, timed([&] { exec(7, page.c_str(), "r"); }));
      answered("tb_XLS_SaveToHtml");
      const long long pageBytes = fileBytes(page);
      remove(page.c_str());
      html[i].floor = std::min(html[i].floor, fwriteFloor(plain, pageBytes));
    }
  }
  // Opens: over the loaded workbook of the same size, whose grid memory is reused, and with no
  // workbook loaded, so that the grid comes from memory the process gets anew.
  for (int k = 0; k < rounds && wanted("open"); ++k) {
    for (size_t i = 0; i < n; ++i) {
      const std::string book = bookOf(sizes[i]);
      auto open = [&] { exec(2, book.c_str(), "a", "b", "c", "d", "r"); };
      load(i);
      again[i].ours = std::min(again[i].ours, timed(open));
      answered("tb_XLS_OpenFile");
      exec(6);
      first[i].ours = std::min(first[i].ours, timed(open));
      answered("tb_XLS_OpenFile");
      first[i].floor = again[i].floor = std::min(first[i].floor, freadFloor(book));
    }
  }

  for (size_t i = 0; i < n; ++i) {
    const int rows = sizes[i];
    auto add = [&](const char* job, const Best& b, double target) {
      table.push_back({job, rows, b.ours, b.floor, b.ours / b.floor, true, target});
    };
    if (wanted("open")) add(kOpenFirst, first[i], 3);
    if (wanted("open")) add(kOpenAgain, again[i], 2.5);
    if (wanted("save")) add(kSave, save[i], 1.5);
    if (wanted("html")) add(kHtml, html[i], 1.5);
#if TB_HAVE_XLSXWRITER
    if (!only)
      table.push_back({kFill, rows, fillSave[i], other[i], other[i] / fillSave[i], false, 15});
#endif
    if (only || !TB_HAVE_XLSXWRITER)
      printf("fill and save, %s grid: %.4f s\n", share(rows), fillSave[i]);
    table.push_back({kMemory, rows, memory[i], 0, memory[i], true, 16.5});
    remove(bookOf(rows).c_str());
  }
  exec(6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_host LIBRARY [FOLDER [fill|save|html|open]]\n");
    return 2;
  }
  if (!loadLibrary(argv[1])) {
    fprintf(stderr, "cannot load the plug-in entry points from %s\n", argv[1]);
    return 1;
  }
  const char* tmp = getenv("TMPDIR");
  folder = argc > 2 ? argv[2] : tmp && *tmp ? tmp : "/tmp";
  if (folder.back() != '/' && folder.back() != '\\') folder += '/';
  if (argc > 3) only = argv[3];
  registerPlugIn(onAddAction, nullptr, onGetVariable, onSetVariable);

  if (only)
    measure({kMostRows}, 7);
  else
    measure({kMostRows / 16, kMostRows / 4, kMostRows}, 9);

  std::stable_sort(table.begin(), table.end(), [](const Row& a, const Row& b) {
    const char* order[] = {kOpenFirst, kOpenAgain, kSave, kHtml, kFill, kMemory};
    auto rank = [&](const char* job) { return std::find(order, order + 6, job) - order; };
    return rank(a.job) < rank(b.job);
  });
  printf("%d x %d cells of \"R<row>C<column>\"; minimum of several runs; files written anew\n",
         kMostRows, kColumns);
  bool all = printTable();
  printf(all ? "every row within its target\n" : "some rows miss their target\n");
  return 0;
}
