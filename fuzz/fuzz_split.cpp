// Arbitrary style texts through the field splitter and through style definitions on a
// workbook in memory. Each input line is: index TAB FontSpec TAB background TAB borders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "styles/style_table.h"

namespace {

// Aborts in every build, unlike assert, so the fuzzer records the input as a crash.
void check(bool ok) {
  if (!ok) abort();
}

// Receives each value the plug-in code sets, through the callback installed in loadWorkbook.
std::string lastValue;
// Must be declared before workbook, which is constructed on it and so is also destroyed first.
tb::GridMemory gridMemory;
tb::Workbook workbook(gridMemory);

// Installs the callbacks once per process but resets the workbook for every input, so a failure
// does not depend on styles left by earlier inputs.
void loadWorkbook() {
  static bool installed = false;
  if (!installed) {
    tb::installVariableAccess({&lastValue,
                               [](void* last, const char*, const char* value) {
                                 *static_cast<std::string*>(last) = value;
                               },
                               [](void*, const char*) -> char* { return nullptr; },
                               [](void*, char*) {}});
    installed = true;
  }
  tb::discardWorkbook(workbook);
  check(workbook.grid.resize(2, 2, false));
  check(tb::resetStyleTable(workbook.styles));
}

// No field may keep a quote, and splitting must not add text: "a,b" gives two fields of 2
// characters in total, within the 3 of the input.
void checkSplit(const std::string& text, const char* separators) {
  size_t total = 0;
  for (const std::string& f : tb::SplitFields(text.c_str(), separators)) {
    check(f.find('"') == std::string::npos);
    total += f.size();
  }
  check(total <= text.size());
}

// Checks what must hold after every style definition, whether it was accepted or not. Entries 0
// and 1 are not inspected; user styles run from 2 to FontCount() + 1, at most 255.
void checkTable() {
  const tb::StyleTable& t = workbook.styles;
  check(t.fonts.size() == t.formats.size() && t.fonts.size() >= 2 && t.FontCount() <= 254);
  for (int i = 2; i <= t.FontCount() + 1; ++i) {
    const tb::FontRecord& f = t.fonts[static_cast<size_t>(i)];
    check(f.NameLength <= 31 && memchr(f.FontName, 0, sizeof f.FontName) != nullptr);
    // strlen is reached only after memchr has found a terminator inside the array.
    check(strlen(f.FontName) == f.NameLength);
    check(f.Options <= 7);
    const tb::XfRecord& x = t.formats[static_cast<size_t>(i)];
    check(x.Alignment <= 3 && x.FontIndex == tb::userFontIndex(i));
    for (uint8_t b : {x.BorderTop, x.BorderLeft, x.BorderBottom, x.BorderRight})
      check(b == 0 || (b >= 64 && b <= 70));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Texts reach the plug-in zero-terminated, so a zero byte ends one.
  std::string text(reinterpret_cast<const char*>(data),
                   strnlen(reinterpret_cast<const char*>(data), size));
  checkSplit(text, ",");
  checkSplit(text, ",;\" ");
  loadWorkbook();
  size_t start = 0;
  // With <= an empty text still gets one pass, and "a\n" is handled as "a" and then an empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::vector<std::string> parts = tb::SplitFields(text.substr(start, end - start).c_str(), "\t");
    // Missing fields become empty and extra ones are dropped, so parts[0] to parts[3] can be read
    // below.
    parts.resize(4);
    // Cleared so that the check below cannot pass on the previous line's result.
    lastValue.clear();
    tb::tb_XLS_SetStyleForCell(workbook, parts[1].c_str(), parts[2].c_str(), parts[3].c_str(),
                               tb::intValue(parts[0].c_str()), "r");
    check(lastValue == "-1" || tb::intValue(lastValue.c_str()) >= 2);
    checkTable();
    start = end + 1;
  }
  tb::discardWorkbook(workbook);
  return 0;
}
