// Opens arbitrary bytes as a workbook file and saves what was loaded. Neither may crash, hang,
// leak or touch memory outside the store's tables.
#include <cstddef>
#include <cstdint>

#include "book/open.h"
#include "book/save.h"
#include "images/pictures.h"
#include "platform/bytes.h"
#include "platform/private_folder.h"
#include "store/variables.h"
#include "store/workbook.h"

namespace {

void ignoreSet(void*, const char*, const char*) {}
char* noValue(void*, const char*) {
  return nullptr;
}
void noRelease(void*, char*) {}

// An input's pictures go to the private folder, which goes when the run ends, as it does when
// the library is unloaded.
struct StopAtExit {
  ~StopAtExit() { tb::platform::stop(); }
} stopAtExit;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tb::installVariableAccess({nullptr, ignoreSet, noValue, noRelease});
  tb::GridMemory memory;
  tb::Workbook workbook(memory);
  tb::PageSetup page;
  tb::MemorySource in(data, size);
  tb::openWorkbookFrom(workbook, page, in, "rows", "columns", "formats", "images", "ret");
  tb::StoredPictures stored;
  if (workbook.WorkbookLoaded() && tb::readStoredPictures(workbook, stored).empty()) {
    tb::MemorySink out;
    tb::writeWorkbook(workbook, page, out, 1, stored);
  }
  return 0;
}
