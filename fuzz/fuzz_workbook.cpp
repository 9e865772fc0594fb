// Opens arbitrary bytes as a workbook file and saves what was loaded. Neither may crash, hang,
// leak or touch memory outside the store's tables. The cells read in pieces, of the stream's
// buffer or read by position, must be the cells read in one run: the same answer, and the
// same file saved from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "book/open.h"
#include "book/save.h"
#include "images/pictures.h"
#include "platform/bytes.h"
#include "platform/private_folder.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "xls/record_reader.h"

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

// Whether the bytes open, and the file saved from what they opened to.
struct Opened {
  bool loaded = false;
  std::vector<uint8_t> saved;
};

Opened openAndSave(const uint8_t* data, size_t size) {
  tb::GridMemory memory;
  tb::Workbook workbook(memory);
  tb::PageSetup page;
  tb::MemorySource in(data, size);
  tb::openWorkbookFrom(workbook, page, in, "rows", "columns", "formats", "images", "ret");
  Opened o;
  o.loaded = workbook.WorkbookLoaded();
  tb::StoredPictures stored;
  if (o.loaded && tb::readStoredPictures(workbook, stored).empty()) {
    tb::MemorySink out;
    tb::writeWorkbook(workbook, page, out, 1, stored);
    o.saved = out.bytes();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tb::installVariableAccess({nullptr, ignoreSet, noValue, noRelease});
  const Opened whole = openAndSave(data, size);
  // Pieces of a length the input chooses, so that their starts fall everywhere: of the
  // stream's buffer, and blocks read by position.
  for (bool byPosition : {false, true}) {
    tb::xls::RecordReader::cutIntoPieces(16 + (size > 0 ? data[size - 1] : 0), byPosition);
    const Opened pieces = openAndSave(data, size);
    tb::xls::RecordReader::cutIntoPieces(0);
    if (pieces.loaded != whole.loaded || pieces.saved != whole.saved) abort();
  }
  return 0;
}
