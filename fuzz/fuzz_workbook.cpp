// Opens arbitrary bytes as a workbook file and saves what was loaded. Neither may crash, hang,
// leak or touch memory outside the store's tables.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "store/variables.h"
#include "store/workbook.h"
#include "xls/reader.h"
#include "xls/writer.h"

namespace {

// One pair of files per process, so parallel fuzzing jobs do not share them.
const std::string& base() {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("tb_fuzz_workbook_" + std::to_string(std::random_device{}())))
                                      .string();
  return path;
}

void ignoreSet(const char*, const char*) {}
char* noValue(const char*) {
  return nullptr;
}
void noRelease(char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tb::installVariableAccess({ignoreSet, noValue, noRelease});
  const std::string in = base() + ".xls";
  const std::string out = base() + "-saved.xls";
  FILE* f = fopen(in.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  tb::Workbook workbook;
  tb::PageSetup page;
  tb::tb_XLS_OpenFile(workbook, page, in.c_str(), "rows", "columns", "formats", "images", "ret");
  if (workbook.WorkbookLoaded()) tb::tb_XLS_SaveFile(workbook, page, out.c_str(), 1, "ret");
  std::remove(in.c_str());
  std::remove(out.c_str());
  return 0;
}
