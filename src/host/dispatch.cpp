#include "host/dispatch.h"

#include <new>

#include "book/open.h"
#include "book/save.h"
#include "host/catalogue.h"
#include "html/html_export.h"
#include "images/slots.h"
#include "store/cells.h"
#include "store/layout.h"
#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "styles/style_query.h"
#include "styles/style_table.h"
#include "units/units.h"

namespace tb {

int32_t editAction(int32_t action, char** params) {
  if (action == 99) {
    params[0] = const_cast<char*>("[index]");
  } else if (const CatalogueEntry* e = findAction(action)) {
    for (int k = 0; k < e->count; ++k) params[k] = const_cast<char*>(e->params[k].placeholder);
  }
  return 1;
}

namespace {

void runAction(Workbook& wb, PageSetup& page, int32_t action, char** p) {
  auto i = [p](int k) { return intValue(p[k]); };
  auto real = [p](int k) { return realValue(p[k]); };
  auto single = [p](int k) { return static_cast<float>(realValue(p[k])); };
  // One line per action, so the table reads as the catalogue does.
  // clang-format off
  switch (action) {
    case 2: tb_XLS_OpenFile(wb, page, p[0], p[1], p[2], p[3], p[4], p[5]); break;
    case 3: tb_XLS_ReadValue(wb, i(0), i(1), p[2], p[3]); break;
    case 4: tb_XLS_WriteValue(wb, i(0), i(1), p[2], static_cast<uint8_t>(i(3) & 0xFF), p[4]); break;
    case 5: tb_XLS_SaveFile(wb, page, p[0], i(1), p[2]); break;
    case 6: tb_XLS_FreeValue(wb); break;
    case 7: tb_XLS_SaveToHtml(wb, page, p[0], p[1]); break;
    case 8: tb_XLS_SetStyleForCell(wb, p[0], p[1], p[2], i(3), p[4]); break;
    case 9: tb_XLS_SetColWidth(wb, i(0), i(1), p[2]); break;
    case 10: tb_XLS_GetStyleForCell(wb, i(0), i(1), p[2], p[3], p[4]); break;
    case 11: tb_XLS_GetColWidth(wb, i(0), p[1], p[2]); break;
    case 12: tb_XLS_ReDimColumn(wb, i(0), p[1]); break;
    case 13: tb_XLS_ReDimRow(wb, i(0), p[1]); break;
    case 14: tb_XLS_LeftMargin(page, real(0)); break;
    case 15: tb_XLS_RightMargin(page, real(0)); break;
    case 16: tb_XLS_TopMargin(page, real(0)); break;
    case 17: tb_XLS_BottomMargin(page, real(0)); break;
    case 18: tb_XLS_PageHHCenter(page, i(0)); break;
    case 19: tb_XLS_PageVVCenter(page, i(0)); break;
    case 20: tb_XLS_PageOrientation(page, i(0)); break;
    case 23: tb_XLS_AddImage(wb, p[0], i(1), i(2), i(3), i(4), i(5), p[6]); break;
    case 24: tb_XLS_DeleImage(wb, i(0), p[1]); break;
    case 25: tb_XLS_InfosImage(wb, i(0), p[1], p[2], p[3], p[4], p[5]); break;
    case 26: tb_XLS_ColUnitToMillimeter(single(0), p[1]); break;
    case 27: tb_XLS_ColMillimeterToUnit(single(0), p[1]); break;
    case 28: tb_XLS_RowUnitToMillimeter(single(0), p[1]); break;
    case 29: tb_XLS_RowMillimeterToUnit(single(0), p[1]); break;
    default: break;  // 1, 21, 22 and numbers outside 1..29 have no handler
  }
  // clang-format on
}

}  // namespace

int32_t execAction(Workbook& wb, PageSetup& page, int32_t action, char** p) {
  // Texts and tables that grow with the script's data (a field of a style, a picture's name)
  // throw when memory runs short; that must not take the host down. The action answers "-1"
  // in its result variable, the last variable it has.
  try {
    runAction(wb, page, action, p);
  } catch (const std::bad_alloc&) {
    reportNoMemory();
    if (action == 2) discardWorkbook(wb);  // as any failed open, it leaves no workbook
    if (const CatalogueEntry* e = findAction(action)) {
      for (int k = e->count - 1; k >= 0; --k) {
        if (e->params[k].type == Variable) {
          setVariable(p[k], kOutOfRange);
          break;
        }
      }
    }
  }
  return 0;
}

}  // namespace tb
