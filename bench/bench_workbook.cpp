// Saving and opening the largest workbook (16384 x 256 cells, each "R<row>C<col>") against
// the floors of writing and reading as many bytes with 1 MiB fwrite / fread calls, measured in
// the same run; filling that grid through the action dispatcher; the grid's memory per cell.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/dispatch.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "xls/reader.h"
#include "xls/writer.h"

namespace {

namespace fs = std::filesystem;

// kDir has to stay first: these constants are initialised in order of declaration, and the paths
// below are built from it.
const std::string kDir = fs::temp_directory_path().string();
const std::string kBook = kDir + "/tb_bench_workbook.xls";
const std::string kNew = kDir + "/tb_bench_workbook_new.xls";
const std::string kFloor = kDir + "/tb_bench_floor.bin";
const std::string kFresh = kDir + "/tb_bench_fresh.xls";

// Passes the arguments on as an array of at most 8 pointers. Slots beyond the given ones stay
// unset, so a caller must supply every argument that the action reads.
void run(int action, std::initializer_list<const char*> args) {
  char* p[8];
  int k = 0;
  for (const char* a : args) p[k++] = const_cast<char*>(a);
  tb::execAction(action, p);
}

// A new 2 x 2 workbook grown to the largest grid.
void openLargestEmpty() {
  // Action 2 also opens existing books, as BM_Open does, so a file left at this path would be
  // opened instead of a new one being made.
  fs::remove(kFresh);
  run(2, {kFresh.c_str(), "a", "b", "c", "d", "r"});
  // These sizes, given as text, must cover kMaxRows and kMaxColumns, the limits to which
  // fillThroughActions writes.
  run(13, {"16384", "r"});
  run(12, {"256", "r"});
}

// Every cell written through the dispatcher, as a host's script would.
void fillThroughActions() {
  // The buffers are reused for every cell. std::to_chars writes no terminator, so each number is
  // ended by storing 0 at the pointer it returns; the limits passed leave a byte for that.
  char row[16], column[16], value[32];
  for (int r = 1; r <= tb::kMaxRows; ++r) {
    *std::to_chars(row, row + 15, r).ptr = 0;
    for (int c = 1; c <= tb::kMaxColumns; ++c) {
      *std::to_chars(column, column + 15, c).ptr = 0;
      // For r = 12 and c = 7 this builds "R12C7": the row goes in after the R, e then points
      // behind it, and the column follows the C.
      value[0] = 'R';
      char* e = std::to_chars(value + 1, value + 16, r).ptr;
      *e++ = 'C';
      *std::to_chars(e, value + 31, c).ptr = 0;
      run(4, {row, column, value, "0", "r"});
    }
  }
}

uintmax_t bookBytes() {
  return fs::file_size(kBook);
}

// Saves to kNew, so that kBook, which the other benchmarks measure and read, stays untouched. The
// size is taken after the loop because kNew exists only once a save has run.
void BM_Save(benchmark::State& state) {
  for (auto _ : state) run(5, {kNew.c_str(), "0", "r"});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(kNew)));
}

// Writes as many bytes as kBook holds. The block is allocated outside the timed loop, but each
// iteration includes opening and closing the file.
void BM_FwriteFloor(benchmark::State& state) {
  std::vector<char> block(1 << 20, 'x');
  const uintmax_t bytes = bookBytes();
  for (auto _ : state) {
    FILE* f = fopen(kFloor.c_str(), "wb");
    for (uintmax_t left = bytes; left > 0;) {
      size_t n = left < block.size() ? static_cast<size_t>(left) : block.size();
      fwrite(block.data(), 1, n, f);
      left -= n;
    }
    fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Each iteration replaces the workbook in memory with the contents of kBook, so main must have
// saved that file first.
void BM_Open(benchmark::State& state) {
  for (auto _ : state) run(2, {kBook.c_str(), "a", "b", "c", "d", "r"});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bookBytes()));
}

void BM_FreadFloor(benchmark::State& state) {
  std::vector<char> block(1 << 20);
  for (auto _ : state) {
    FILE* f = fopen(kBook.c_str(), "rb");
    // A short read ends the loop: a 2.5 MiB file takes three calls, and one of exactly 2 MiB also
    // takes three, the last returning 0.
    while (fread(block.data(), 1, block.size(), f) == block.size()) {
    }
    fclose(f);
    // Makes the buffer count as used, so the reads are not treated as having no effect.
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bookBytes()));
}

// Needs a workbook of the largest size already loaded, and overwrites its cells with the same
// values.
void BM_FillThroughActions(benchmark::State& state) {
  for (auto _ : state) fillThroughActions();
  state.SetItemsProcessed(state.iterations() * tb::kMaxRows * tb::kMaxColumns);
}

// Resident memory of the process, from the kernel's account of it.
double residentBytes() {
  // The first two fields of statm are the total and the resident size in pages, counted here as
  // 4096 bytes each: 1000 resident pages give 4,096,000 bytes.
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  int got = fscanf(f, "%lu %lu", &size, &resident);
  fclose(f);
  return got == 2 ? static_cast<double>(resident) * 4096.0 : 0;
}

// Prints the usual console table and also keeps each benchmark's time in seconds, under the name
// it was registered with, for the ratios main prints. The division by 1e3 relies on main setting
// the unit to milliseconds.
class Collect : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3;  // reported in ms
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  tb::installVariableAccess({[](const char*, const char*) {}, nullptr, nullptr});

  tb::clearWorkbook();
  // Taken before the grid exists, so the difference below is what the grid adds.
  double before = residentBytes();
  openLargestEmpty();
  fillThroughActions();
  // Computed before the save, so memory used by the writer is not counted. Growth of 100,663,296
  // bytes over 4,194,304 cells would give 24.
  double perCell = (residentBytes() - before) / (double{tb::kMaxRows} * tb::kMaxColumns);
  // This file must exist before the benchmarks run: both floors and the open depend on it.
  run(5, {kBook.c_str(), "0", "r"});

  benchmark::Initialize(&argc, argv);
  for (auto* b : {benchmark::RegisterBenchmark("save", BM_Save),
                  benchmark::RegisterBenchmark("fwrite floor", BM_FwriteFloor),
                  benchmark::RegisterBenchmark("fill through actions", BM_FillThroughActions),
                  benchmark::RegisterBenchmark("open", BM_Open),
                  benchmark::RegisterBenchmark("fread floor", BM_FreadFloor)})
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
  Collect report;
  benchmark::RunSpecifiedBenchmarks(&report);

  auto& s = report.seconds;
  printf("\nworkbook file of %ju bytes, %d x %d cells\n", bookBytes(), tb::kMaxRows,
         tb::kMaxColumns);
  // A filter on the command line can leave a benchmark out; without the count checks, operator[]
  // would insert a time of 0 and the ratio would mean nothing.
  if (s.count("save") && s.count("fwrite floor"))
    printf("save: %.3f s, %.2fx the fwrite floor (budget 1.5x)\n", s["save"],
           s["save"] / s["fwrite floor"]);
  if (s.count("open") && s.count("fread floor"))
    printf("open: %.3f s, %.2fx the fread floor (budget 5x)\n", s["open"],
           s["open"] / s["fread floor"]);
  if (s.count("fill through actions"))
    printf("fill through actions: %.3f s, %.1f ns per tb_XLS_WriteValue\n",
           s["fill through actions"], s["fill through actions"] * 1e9 / (16384.0 * 256.0));
  printf("grid memory: %.1f bytes per cell (budget 24)\n", perCell);

  run(6, {});
  for (const std::string* p : {&kBook, &kNew, &kFloor, &kFresh}) fs::remove(*p);
  benchmark::Shutdown();
  return 0;
}
