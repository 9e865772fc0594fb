/*
 * Holds the table of actions the plug-in offers its host and turns the text parameters of a call
 * into typed arguments for the function that does the work. The table is a compile-time constant,
 * and so is the byte index that leads from an action number to its row, so a malformed row stops
 * the build instead of failing in the host. Registration walks the rows in order and passes them
 * to the host's callback. Handlers pick parameters by position, so a row's parameter list and the
 * positions its handler reads must change together. The setting readers at the end return the
 * converted number whether or not its text draws a warning.
 */
#include "host/catalogue.h"

#include <array>
#include <initializer_list>
#include <string>

#include "book/open.h"
#include "book/save.h"
#include "html/html_export.h"
#include "images/slots.h"
#include "store/cells.h"
#include "store/last_message.h"
#include "store/layout.h"
#include "store/messages.h"
#include "store/workbook.h"
#include "styles/style_query.h"
#include "styles/style_table.h"
#include "units/units.h"

namespace tb {

namespace {

// A parameter the caller fills with content, which the handler takes as text with p[k] or as a
// number. The placeholder does double duty: parameterName cuts the name used in number warnings
// out of it, so its brackets matter.
constexpr ParamSpec value(const char* placeholder) {
  return {Value, placeholder};
}
// A parameter that carries the name of a host variable to write an answer to. Handlers pass that
// name on as text and never convert it to a number. Its kind also steers action(), which takes the
// last such parameter as the row's answer.
constexpr ParamSpec variable(const char* placeholder) {
  return {Variable, placeholder};
}

// A heading among the rows. Number 0 marks it: indexRows passes over it, so no number leads to it,
// while registerActions still hands it to the host, with no parameters. It has no handler, so code
// that walks the table must not expect one in every row.
constexpr CatalogueEntry category(const char* name) {
  return {0, name, "init", 0, {}, nullptr, kNoFlags, -1};
}

// One action's row. The count comes from the parameters given, and the variable that answers
// "-1" when memory runs short is the last of them.
constexpr CatalogueEntry action(int32_t number, const char* name, const char* hint,
                                std::initializer_list<ParamSpec> params, Handler run,
                                uint8_t flags = kNoFlags) {
  CatalogueEntry e{number, name, hint, 0, {}, run, flags, -1};
  // The test must come before the loop, which stores into e.params with no bound of its own. The
  // rows are constants, so reaching this throw breaks constant evaluation and the build stops;
  // nothing is thrown at run time.
  if (params.size() > kMostParams) throw "more parameters than a row holds";
  for (const ParamSpec& p : params) {
    // Later variables overwrite earlier ones, and the position is taken before count moves on. For
    // tb_XLS_ReadValue, with two values and then two variables, answer becomes 2 and then 3, which
    // is [rReturn]. A row without variables, such as the margin actions, keeps -1. A new variable
    // added after the return variable would therefore take over its role.
    if (p.type == Variable) e.answer = static_cast<int8_t>(e.count);
    e.params[e.count++] = p;
  }
  return e;
}

// A text and a number are written to a cell with the same parameters, converted alike: the
// style index is the low byte of its integer.
constexpr std::initializer_list<ParamSpec> kCellWrite = {value("[Row]"), value("[Column]"),
                                                         value("[Value]"), value("[IndexFormat]"),
                                                         variable("[rReturn]")};
// The function to call is a template argument, so each use is an ordinary function that can stand
// in the table like the lambdas, with nothing to capture. Both rows share one parameter list,
// which keeps the positions read here right for both.
template <void (*write)(Workbook&, int32_t, int32_t, const char*, uint8_t, const char*)>
void writeCell(Workbook& wb, PageSetup&, Params p) {
  // The mask makes the wrap explicit: index 257 is passed on as 1, 256 as 0 and -1 as 255. No
  // index is refused here for its size.
  write(wb, p.integer(0), p.integer(1), p[2], static_cast<uint8_t>(p.integerSetting(3) & 0xFF),
        p[4]);
}

// In the order the host lists them.
constexpr CatalogueEntry kRows[] = {
    category("XLS File Function"),
    action(
        2, "tb_XLS_OpenFile",
        "Open an existing ( or create a new empty if not exist ) excel plugin file ( Only "
        "create with plugin ) and load cells values in memory.\nParams : [FileName]\nReturn : "
        "[rMaxRow], [rMaxColumn], [rMaxFormat],[rMaxImage], [rReturn] ( Must be 1 )",
        {value("[FileName]"), variable("[rMaxRow]"), variable("[rMaxColumn]"),
         variable("[rMaxFormat]"), variable("[rMaxImage]"), variable("[rReturn]")},
        [](Workbook& wb, PageSetup& page, Params p) {
          // Only p[0] is content; p[1] to p[5] are variable names, in the order of the
          // placeholders above. All six are plain text to the compiler, so swapping two of them
          // would still build and put answers into the wrong variables.
          tb_XLS_OpenFile(wb, page, p[0], p[1], p[2], p[3], p[4], p[5]);
        },
        kFailureDropsWorkbook),
    action(5, "tb_XLS_SaveFile",
           "Create a new excel file and save cell value ,format, Image in it.\nParams : "
           "[FileName], [Protect](must be 1 to protect write in excel).\nReturn : [rReturn] ( "
           "Must be 1 )",
           {value("[FileName]"), value("[Protect]"), variable("[rReturn]")},
           [](Workbook& wb, PageSetup& page, Params p) {
             tb_XLS_SaveFile(wb, page, p[0], p.integerSetting(1), p[2]);
           }),
    action(
        7, "tb_XLS_SaveToHtml",
        "Create a new html file and save cell value and format in it.\nParams : "
        "[FileName].\nReturn : [rReturn] ( Must be 1 )",
        {value("[FileName]"), variable("[rRetour]")},
        [](Workbook& wb, PageSetup& page, Params p) { tb_XLS_SaveToHtml(wb, page, p[0], p[1]); }),

    category("XLS Value Function"),
    action(3, "tb_XLS_ReadValue",
           "Read a cell value.\nParams : [Row], [Column]\nReturn : [rValue], [rReturn] ( Must be "
           "1 )",
           {value("[Row]"), value("[Column]"), variable("[rValue]"), variable("[rReturn]")},
           [](Workbook& wb, PageSetup&, Params p) {
             tb_XLS_ReadValue(wb, p.integer(0), p.integer(1), p[2], p[3]);
           }),
    action(4, "tb_XLS_WriteValue",
           "Write a cell value with format.\nParams : [Row], [Column], [Value], "
           "[IndexFormat](0,1,2,3..)\nReturn : [rReturn] ( Must be 1 )",
           kCellWrite, writeCell<tb_XLS_WriteValue>),
    action(6, "tb_XLS_FreeValue",
           "Free all Data in memory without save in a file\nParams : NO\nReturn : NO", {},
           [](Workbook& wb, PageSetup&, Params) { tb_XLS_FreeValue(wb); }),

    category("XLS Format Function"),
    action(12, "tb_XLS_ReDimColumn",
           "Redim the max number of column.\nParams : [RedimColumn](must be > 1)\nReturn : "
           "[rReturn] ( Must be 1 )",
           {value("[RedimColumn]"), variable("[rReturn]")},
           [](Workbook& wb, PageSetup&, Params p) { tb_XLS_ReDimColumn(wb, p.integer(0), p[1]); }),
    action(13, "tb_XLS_ReDimRow",
           "Redim the max number of row.\nParams : [RedimRow](must be > 1)\nReturn : [rReturn] ( "
           "Must be 1 )",
           {value("[RedimRow]"), variable("[rReturn]")},
           [](Workbook& wb, PageSetup&, Params p) { tb_XLS_ReDimRow(wb, p.integer(0), p[1]); }),
    action(9, "tb_XLS_SetColWidth",
           "Set the width of a column.\nParams : [Column](1,2,3.....256), "
           "[Size](10,15,20....255)\nReturn : [rReturn] ( Must be 1 )",
           {value("[Column]"), value("[Size]"), variable("[rReturn]")},
           [](Workbook& wb, PageSetup&, Params p) {
             tb_XLS_SetColWidth(wb, p.integer(0), p.integerSetting(1), p[2]);
           }),
    action(11, "tb_XLS_GetColWidth",
           "Get the width of a column.\nParams : [Column](1,2,3.....256)\nReturn : "
           "[rSize](10,15,20....255 or default: 0 = 10.71), [rReturn] ( Must be 1 )",
           {value("[Column]"), variable("[rSize]"), variable("[rReturn]")},
           [](Workbook& wb, PageSetup&, Params p) {
             tb_XLS_GetColWidth(wb, p.integer(0), p[1], p[2]);
           }),
    action(8, "tb_XLS_SetStyleForCell",
           "Set a style format on a cell.\nParams : [FontName,Height,B,I,U,A,Color], "
           "[CellBGColor], [BorderTop,BorderLeft,BorderBottom,BorderRight](0,1,3...6 = Weight), "
           "[IndexFormat](2,3,5,6... -> 0,1 are default,4 is reserved)\nReturn : [rIndexFormat]",
           {value("[FontName],[Height],[B],[I],[U],[A],[Color]"), value("[CellBGColor]"),
            value("[BorderTop],[BorderLeft],[BorderBottom],[BorderRight]"), value("[IndexFormat]"),
            variable("[rIndexFormat]")},
           [](Workbook& wb, PageSetup&, Params p) {
             // Five parameters carry fourteen names, because the font and border placeholders each
             // stand for a whole group within one parameter. Those groups and the background
             // colour go on as text, and only the style index, at position 3, is converted here.
             // The answer variable is [rIndexFormat] itself, so a "-1" for lack of memory arrives
             // where the index is expected.
             tb_XLS_SetStyleForCell(wb, p[0], p[1], p[2], p.integerSetting(3), p[4]);
           }),
    action(10, "tb_XLS_GetStyleForCell",
           "Get a style format option of a cell.\nParams : [Row], [Column], [StyleOption](See "
           "the list on help file)\nReturn : [rStyleOption], [rReturn] ( Must be 1 )",
           {value("[Row]"), value("[Column]"), value("[StyleOption]"), variable("[rStyleOption]"),
            variable("[rReturn]")},
           [](Workbook& wb, PageSetup&, Params p) {
             // The style option stays text although it stands beside two numbers.
             tb_XLS_GetStyleForCell(wb, p.integer(0), p.integer(1), p[2], p[3], p[4]);
           }),

    category("XLS Image Function"),
    action(23, "tb_XLS_AddImage",
           "Set an image ( jpeg, gif, bmp) in memory for the excel plugin file when save "
           "it.\nParams : [ImageFile], [StartRow], [StartColumn], [nbRow], [nbColumn], "
           "[Index](1...255)\nReturn : [rIndex]",
           {value("[ImageFile]"), value("[StartRow]"), value("[StartColumn]"), value("[nbRow]"),
            value("[nbColumn]"), value("[Index]"), variable("[rIndex]")},
           [](Workbook& wb, PageSetup&, Params p) {
             // Positions 1 to 5 are converted and the file name at 0 stays text. The single
             // variable at 6 is both the result and the row's answer.
             tb_XLS_AddImage(wb, p[0], p.integer(1), p.integer(2), p.integer(3), p.integer(4),
                             p.integer(5), p[6]);
           }),
    action(24, "tb_XLS_DeleImage",
           "Delete an image in memory for the excel plugin file.\nParams : [Index](1..255)\nReturn "
           ": [rreturn] (must be 1)",
           {value("[Index]"), variable("[rReturn]")},
           [](Workbook& wb, PageSetup&, Params p) { tb_XLS_DeleImage(wb, p.integer(0), p[1]); }),
    action(25, "tb_XLS_InfosImage",
           "Get position infos of an image in the excel file.\nParams : [Index](1..255)\nReturn : "
           "[rStartRow], [rStartColumn], [nbRow], [nbColumn], [rReturn](must be 1)",
           {value("[Index]"), variable("[rStartRow]"), variable("[rStartColumn]"),
            variable("[rnbRow]"), variable("[rnbColumn]"), variable("[rRetour]")},
           [](Workbook& wb, PageSetup&, Params p) {
             tb_XLS_InfosImage(wb, p.integer(0), p[1], p[2], p[3], p[4], p[5]);
           }),

    category("XLS Printer Function"),
    action(14, "tb_XLS_LeftMargin",
           "Set the left page margin to print.\nParams : [LeftMargin] (in inches).\nReturn : NO",
           {value("[LeftMargin]")},
           [](Workbook&, PageSetup& page, Params p) { tb_XLS_LeftMargin(page, p.realSetting(0)); }),
    action(
        15, "tb_XLS_RightMargin",
        "Set the right page margin to print.\nParams : [RightMargin] (in inches).\nReturn : NO",
        {value("[RightMargin]")},
        [](Workbook&, PageSetup& page, Params p) { tb_XLS_RightMargin(page, p.realSetting(0)); }),
    action(16, "tb_XLS_TopMargin",
           "Set the top page margin to print.\nParams : [TopMargin] (in inches).\nReturn : NO",
           {value("[TopMargin]")},
           [](Workbook&, PageSetup& page, Params p) { tb_XLS_TopMargin(page, p.realSetting(0)); }),
    action(
        17, "tb_XLS_BottomMargin",
        "Set the bottom page margin to print.\nParams : [BottomMargin] (in inches).\nReturn : "
        "NO",
        {value("[BottomMargin]")},
        [](Workbook&, PageSetup& page, Params p) { tb_XLS_BottomMargin(page, p.realSetting(0)); }),
    action(18, "tb_XLS_PageHHCenter",
           "Set the horizontal center setup page to print.\nParams : [PageHHCenter](1 = center, "
           "0 = default).\nReturn : NO",
           {value("[PageHHCenter]")},
           [](Workbook&, PageSetup& page, Params p) {
             // The page actions work on the PageSetup alone and leave the workbook unnamed. Their
             // rows have no variable, so answer stays -1 and the handler has no name to report
             // through.
             tb_XLS_PageHHCenter(page, p.integerSetting(0));
           }),
    action(19, "tb_XLS_PageVVCenter",
           "Set the vertical center setup page to print.\nParams : [PageVVCenter](1 = center, 0 "
           "= default).\nReturn : NO",
           {value("[PageVVCenter]")},
           [](Workbook&, PageSetup& page, Params p) {
             tb_XLS_PageVVCenter(page, p.integerSetting(0));
           }),
    action(20, "tb_XLS_PageOrientation",
           "Set the orientation setup page to print.\nParams : [PageOrientation](1 = landscape, "
           "0 = portrait).\nReturn : NO",
           {value("[PageOrientation]")},
           [](Workbook&, PageSetup& page, Params p) {
             tb_XLS_PageOrientation(page, p.integerSetting(0));
           }),

    category("XLS Tool Function"),
    action(26, "tb_XLS_ColUnitToMillimeter",
           "Convert Col width excel unit to millimeter.\nParams : [Unit]\nReturn : [rMillimeter]",
           {value("[Unit]"), variable("[rMillimeter]")},
           [](Workbook&, PageSetup&, Params p) {
             // The conversions take neither workbook nor page. Position 1 is the result variable
             // and, being the last variable of the row, also its answer.
             tb_XLS_ColUnitToMillimeter(p.singleSetting(0), p[1]);
           }),
    action(27, "tb_XLS_ColMillimeterToUnit",
           "Convert Col width millimeter to excel unit.\nParams : [Millimeter]\nReturn : [rUnit]",
           {value("[Millimeter]"), variable("[rUnit]")},
           [](Workbook&, PageSetup&, Params p) {
             tb_XLS_ColMillimeterToUnit(p.singleSetting(0), p[1]);
           }),
    action(28, "tb_XLS_RowUnitToMillimeter",
           "Convert Row height excel unit to millimeter.\nParams : [Unit]\nReturn : [rMillimeter]",
           {value("[Unit]"), variable("[rMillimeter]")},
           [](Workbook&, PageSetup&, Params p) {
             tb_XLS_RowUnitToMillimeter(p.singleSetting(0), p[1]);
           }),
    action(29, "tb_XLS_RowMillimeterToUnit",
           "Convert Row height millimeter to excel unit.\nParams : [Millimeter]\nReturn : [rUnit]",
           {value("[Millimeter]"), variable("[rUnit]")},
           [](Workbook&, PageSetup&, Params p) {
             tb_XLS_RowMillimeterToUnit(p.singleSetting(0), p[1]);
           }),

    category("XLS Extra Function"),
    action(30, "tb_XLS_WriteNumber",
           "Write a number in a cell with format.\nParams : [Row], [Column], [Value](12, -3.5, "
           "1.5E3...), [IndexFormat](0,1,2,3..)\nReturn : [rReturn] ( Must be 1 )",
           kCellWrite, writeCell<tb_XLS_WriteNumber>),
    action(
        31, "tb_XLS_NewWorkbook",
        "Free all Data in memory and start a new empty workbook, without a file.\nParams : "
        "[Rows](1...16384), [Columns](1...256)\nReturn : [rReturn] ( Must be 1 )",
        {value("[Rows]"), value("[Columns]"), variable("[rReturn]")},
        [](Workbook& wb, PageSetup& page, Params p) {
          // Both sizes are passed on as converted, without a range test here; the limits in the
          // hint are not applied by this handler.
          tb_XLS_NewWorkbook(wb, page, p.integer(0), p.integer(1), p[2]);
        },
        kFailureDropsWorkbook),
    action(32, "tb_XLS_GetLastMessage",
           "Get the last message of the plugin since the last call, then forget it.\nParams : "
           "NO\nReturn : [rMessage] ( \"\" if none )",
           {variable("[rMessage]")},
           [](Workbook&, PageSetup&, Params p) { tb_XLS_GetLastMessage(p[0]); }),

    // Hosts ask for the placeholders of this number, which was never an action.
    action(99, nullptr, nullptr, {value("[index]")}, nullptr, kUnregistered),
};

// Built from the rows at compile time, which also refuses a number used twice or one past
// the index.
constexpr std::array<uint8_t, kNumbers> indexRows() {
  // Zero means that no row has the number, so the array must start zeroed: the test for a repeated
  // number below relies on it as well.
  std::array<uint8_t, kNumbers> rows{};
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const int32_t n = kRows[i].number;
    // Headings all share number 0, so without this skip the second one would be refused as a
    // duplicate.
    if (n == 0) continue;
    // The sign is tested first, because a negative number cast to size_t would turn into a huge
    // one. The array must reach at least 99, the highest number in the rows.
    if (n < 0 || static_cast<size_t>(n) >= kNumbers) throw "an action number past the index";
    if (rows[static_cast<size_t>(n)]) throw "an action number used twice";
    // The position is stored plus one to keep 0 free. Action 2 sits at position 1, after the first
    // heading, so its entry is 2; action 3 sits at position 5 and gets 6. Whoever reads the index
    // must subtract one again.
    rows[static_cast<size_t>(n)] = static_cast<uint8_t>(i + 1);
  }
  return rows;
}
// With 255 rows the last entry is 255, which just fits. A row more would store 256 as 0, and that
// action would look as if it had no row.
static_assert(std::size(kRows) < 256, "the index holds row numbers in a byte");

}  // namespace

// A view of the rows, not a copy. The array behind it lives as long as the program, so the span
// never dangles.
const std::span<const CatalogueEntry> kCatalogue{kRows};

// Being constexpr is what forces indexRows to run in the compiler and turns its throws into build
// errors.
constexpr std::array<uint8_t, kNumbers> kRowOfNumber = indexRows();

namespace {
// The parameter's name, as its placeholder gives it without the brackets.
std::string parameterName(const CatalogueEntry* row, int k) {
  // Without a row the name is empty, and the size test below then keeps front() and back() off an
  // empty string.
  std::string name = row ? row->params[k].placeholder : "";
  // Only the outer pair of brackets goes: "[Size]" gives "Size", while text without both brackets
  // is returned as it stands.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  return name;
}
}  // namespace

// Converts first and checks second, so a doubtful text still yields its number and the action goes
// on with it. The row may be null, in which case the warning carries an empty action name. The
// name string is a temporary that lives only until checkNumber returns.
int32_t Params::integerSettingGeneral(int k) const {
  const int32_t value = integer(k);
  // The parameter's name is made only for a warning: a fill passes here once a cell.
  if (!cleanNumber(texts[k], true))
    checkNumber(row ? row->name : "", parameterName(row, k).c_str(), texts[k], true, value);
  return value;
}

// The counterpart for fractional settings such as the margins: it passes false where the integer
// reader passes true, and likewise returns the number unchanged after a warning.
double Params::realSetting(int k) const {
  const double value = real(k);
  if (!cleanNumber(texts[k], false))
    checkNumber(row ? row->name : "", parameterName(row, k).c_str(), texts[k], false, value);
  return value;
}

void registerActions(AddAction add) {
  // The host copies the type bytes before it returns, so one buffer serves every call.
  unsigned char types[kMostParams];
  // The rows go out in table order, so each heading reaches the host just before the actions
  // listed under it. Moving a row to another place in the table moves it under another heading.
  for (const CatalogueEntry& e : kCatalogue) {
    // The row for 99 has neither name nor hint, so the host would get null pointers for it. It
    // stays in the index all the same, and its placeholder can still be found by number.
    if (e.flags & kUnregistered) continue;
    // The buffer cannot overflow, since action() refuses rows with more than kMostParams
    // parameters. Bytes past e.count are left over from earlier rows, so the count passed along is
    // what marks the valid ones; for a heading it is 0.
    for (int k = 0; k < e.count; ++k) types[k] = e.params[k].type;
    add(e.number, e.name, e.hint, types, e.count, e.count);
  }
}

}  // namespace tb
