// HTML export of the largest grid, every cell holding "R<row>C<col>", against the floor of
// writing as many bytes with 1 MiB fwrite calls, both measured in this run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "html/html_export.h"
#include "store/variables.h"
#include "store/workbook.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Fills the global workbook directly rather than through actions, so the loaded flag, the grid
// size and both counts have to be set here by hand before the export can see the cells.
void fillGrid() {
  tb::workbook.WorkbookLoaded = 1;
  tb::resizeGrid(tb::kMaxRows, tb::kMaxColumns);
  tb::workbook.RowCount = tb::kMaxRows;
  tb::workbook.ColumnCount = tb::kMaxColumns;
  tb::FontRecord font{200, 0, 0x7FFF, 5, "Arial"};
  tb::XfRecord xf{1, 0, 1, 0, 0xFFF0, 0, 0, 0, 0, 0};
  // Two entries in each table keep fonts and formats the same length.
  tb::workbook.styles.fonts = {font, font};
  tb::workbook.styles.formats = {xf, xf};
  for (int r = 1; r <= tb::kMaxRows; ++r) {
    for (int c = 1; c <= tb::kMaxColumns; ++c) {
      std::string text = "R" + std::to_string(r) + "C" + std::to_string(c);
      // The longest text is "R16384C256", 10 characters, so the length fits in the uint8_t.
      tb::workbook.grid.at(r, c).setText(text.data(), static_cast<uint8_t>(text.size()));
    }
  }
}

// Returns 0 if the file cannot be opened. The block is allocated before the clock starts, while
// opening and closing the file are part of the measured time.
double floorWrite(const std::string& path, uintmax_t bytes) {
  std::vector<char> block(1 << 20, 'x');
  Clock::time_point t0 = Clock::now();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return 0;
  for (uintmax_t left = bytes; left > 0;) {
    // The last piece may be shorter: 2.5 MiB go out as 1, 1 and 0.5 MiB.
    size_t n = static_cast<size_t>(std::min<uintmax_t>(left, block.size()));
    fwrite(block.data(), 1, n, f);
    left -= n;
  }
  fclose(f);
  return seconds(t0);
}

}  // namespace

int main() {
  tb::installVariableAccess({[](const char*, const char*) {}, nullptr, nullptr});
  fillGrid();
  std::filesystem::path dir = std::filesystem::temp_directory_path();
  std::string page = (dir / "tb_bench_export.html").string();
  std::string plain = (dir / "tb_bench_floor.bin").string();

  // Best of a few interleaved rounds, so both see the same state of the machine.
  double best = 1e9, bestFloor = 1e9;
  uintmax_t bytes = 0;
  for (int round = 0; round < 5; ++round) {
    Clock::time_point t0 = Clock::now();
    tb::tb_XLS_SaveToHtml(page.c_str(), "r");
    best = std::min(best, seconds(t0));
    // Read after the clock has been stopped and before the page is removed; floorWrite then writes
    // exactly this many bytes.
    bytes = std::filesystem::file_size(page);
    std::filesystem::remove(page);
    bestFloor = std::min(bestFloor, floorWrite(plain, bytes));
    std::filesystem::remove(plain);
  }
  printf("html export of %d x %d cells: %ju bytes in %.3f s; 1 MiB fwrite floor %.3f s\n",
         tb::kMaxRows, tb::kMaxColumns, bytes, best, bestFloor);
  // An export of 0.30 s over a floor of 0.20 s prints 1.50x.
  printf("ratio to the floor: %.2fx (budget 2x)\n", best / bestFloor);
  tb::clearWorkbook();
  return 0;
}
