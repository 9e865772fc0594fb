// The plug-in as the host application sees it: entry points, registration, placeholders,
// dispatch and its conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixture.h"
#include "host/abi.h"
#include "host/dispatch.h"

extern "C" {
int32_t TB_STDCALL DllMain(void*, uint32_t, void*);
int32_t TB_STDCALL nbEditAction(int32_t, char**);
int32_t TB_STDCALL nbExecAction(int32_t, char**);
void TB_STDCALL nbInitPlugIn(void*, char**, char**, char**);
void TB_STDCALL nbMessage(int32_t, intptr_t);
void TB_STDCALL nbRegisterInterfaceAccess(void*);
void TB_STDCALL nbRegisterPlugIn(AddAction, void*, GetVariable, SetVariable);
void TB_STDCALL nbRegisterScriptProcessor(void*);
}

namespace {

struct Registered {
  int32_t number;
  std::string name, hint, types;
  int32_t count, count2;
};
std::vector<Registered> registered;
// The host's variables and its record of assignments: process-wide, as the callbacks of the
// host interface carry no context.
std::map<std::string, std::string> vars;
std::vector<std::pair<std::string, std::string>> assignments;

void TB_STDCALL addAction(int32_t number, const char* name, const char* hint,
                          const unsigned char* types, int32_t count, int32_t count2) {
  registered.push_back({number, name, hint,
                        std::string(reinterpret_cast<const char*>(types), count), count, count2});
}
void TB_STDCALL getVariable(const char* name, char** slot) {
  *slot = strdup(vars[name].c_str());
}
void TB_STDCALL setVariable(const char* name, const char* value) {
  vars[name] = value;
  assignments.emplace_back(name, value);
}

void registerHost() {
  registered.clear();
  nbRegisterPlugIn(addAction, nullptr, getVariable, setVariable);
}

// The catalogue as script authors know it, written out independently of the plug-in's table.
struct Row {
  int32_t number;
  const char* name;
  const char* types;  // one char per parameter: '0' value, '6' variable
  const char* placeholders;
  const char* hint;
};
const Row kExpected[] = {
    {0, "XLS File Function", "", "", "init"},
    {2, "tb_XLS_OpenFile", "066666",
     "[FileName]|[rMaxRow]|[rMaxColumn]|[rMaxFormat]|[rMaxImage]|[rReturn]",
     "Open an existing ( or create a new empty if not exist ) excel plugin file ( Only create with "
     "plugin ) and load cells values in memory.\nParams : [FileName]\nReturn : [rMaxRow], "
     "[rMaxColumn], [rMaxFormat],[rMaxImage], [rReturn] ( Must be 1 )"},
    {5, "tb_XLS_SaveFile", "006", "[FileName]|[Protect]|[rReturn]",
     "Create a new excel file and save cell value ,format, Image in it.\nParams : [FileName], "
     "[Protect](must be 1 to protect write in excel).\nReturn : [rReturn] ( Must be 1 )"},
    {7, "tb_XLS_SaveToHtml", "06", "[FileName]|[rRetour]",
     "Create a new html file and save cell value and format in it.\nParams : [FileName].\nReturn : "
     "[rReturn] ( Must be 1 )"},
    {0, "XLS Value Function", "", "", "init"},
    {3, "tb_XLS_ReadValue", "0066", "[Row]|[Column]|[rValue]|[rReturn]",
     "Read a cell value.\nParams : [Row], [Column]\nReturn : [rValue], [rReturn] ( Must be 1 )"},
    {4, "tb_XLS_WriteValue", "00006", "[Row]|[Column]|[Value]|[IndexFormat]|[rReturn]",
     "Write a cell value with format.\nParams : [Row], [Column], [Value], "
     "[IndexFormat](0,1,2,3..)\nReturn : [rReturn] ( Must be 1 )"},
    {6, "tb_XLS_FreeValue", "", "",
     "Free all Data in memory without save in a file\nParams : NO\nReturn : NO"},
    {0, "XLS Format Function", "", "", "init"},
    {12, "tb_XLS_ReDimColumn", "06", "[RedimColumn]|[rReturn]",
     "Redim the max number of column.\nParams : [RedimColumn](must be > 1)\nReturn : [rReturn] ( "
     "Must be 1 )"},
    {13, "tb_XLS_ReDimRow", "06", "[RedimRow]|[rReturn]",
     "Redim the max number of row.\nParams : [RedimRow](must be > 1)\nReturn : [rReturn] ( Must be "
     "1 )"},
    {9, "tb_XLS_SetColWidth", "006", "[Column]|[Size]|[rReturn]",
     "Set the width of a column.\nParams : [Column](1,2,3.....256), "
     "[Size](10,15,20....255)\nReturn : [rReturn] ( Must be 1 )"},
    {11, "tb_XLS_GetColWidth", "066", "[Column]|[rSize]|[rReturn]",
     "Get the width of a column.\nParams : [Column](1,2,3.....256)\nReturn : "
     "[rSize](10,15,20....255 or default: 0 = 10.71), [rReturn] ( Must be 1 )"},
    {8, "tb_XLS_SetStyleForCell", "00006",
     "[FontName],[Height],[B],[I],[U],[A],[Color]|[CellBGColor]|[BorderTop],[BorderLeft],["
     "BorderBottom],[BorderRight]|[IndexFormat]|[rIndexFormat]",
     "Set a style format on a cell.\nParams : [FontName,Height,B,I,U,A,Color], [CellBGColor], "
     "[BorderTop,BorderLeft,BorderBottom,BorderRight](0,1,3...6 = Weight), "
     "[IndexFormat](2,3,5,6... -> 0,1 are default,4 is reserved)\nReturn : [rIndexFormat]"},
    {10, "tb_XLS_GetStyleForCell", "00066", "[Row]|[Column]|[StyleOption]|[rStyleOption]|[rReturn]",
     "Get a style format option of a cell.\nParams : [Row], [Column], [StyleOption](See the list "
     "on help file)\nReturn : [rStyleOption], [rReturn] ( Must be 1 )"},
    {0, "XLS Image Function", "", "", "init"},
    {23, "tb_XLS_AddImage", "0000006",
     "[ImageFile]|[StartRow]|[StartColumn]|[nbRow]|[nbColumn]|[Index]|[rIndex]",
     "Set an image ( jpeg, gif, bmp) in memory for the excel plugin file when save it.\nParams : "
     "[ImageFile], [StartRow], [StartColumn], [nbRow], [nbColumn], [Index](1...255)\nReturn : "
     "[rIndex]"},
    {24, "tb_XLS_DeleImage", "06", "[Index]|[rReturn]",
     "Delete an image in memory for the excel plugin file.\nParams : [Index](1..255)\nReturn : "
     "[rreturn] (must be 1)"},
    {25, "tb_XLS_InfosImage", "066666",
     "[Index]|[rStartRow]|[rStartColumn]|[rnbRow]|[rnbColumn]|[rRetour]",
     "Get position infos of an image in the excel file.\nParams : [Index](1..255)\nReturn : "
     "[rStartRow], [rStartColumn], [nbRow], [nbColumn], [rReturn](must be 1)"},
    {0, "XLS Printer Function", "", "", "init"},
    {14, "tb_XLS_LeftMargin", "0", "[LeftMargin]",
     "Set the left page margin to print.\nParams : [LeftMargin] (in inches).\nReturn : NO"},
    {15, "tb_XLS_RightMargin", "0", "[RightMargin]",
     "Set the right page margin to print.\nParams : [RightMargin] (in inches).\nReturn : NO"},
    {16, "tb_XLS_TopMargin", "0", "[TopMargin]",
     "Set the top page margin to print.\nParams : [TopMargin] (in inches).\nReturn : NO"},
    {17, "tb_XLS_BottomMargin", "0", "[BottomMargin]",
     "Set the bottom page margin to print.\nParams : [BottomMargin] (in inches).\nReturn : NO"},
    {18, "tb_XLS_PageHHCenter", "0", "[PageHHCenter]",
     "Set the horizontal center setup page to print.\nParams : [PageHHCenter](1 = center, 0 = "
     "default).\nReturn : NO"},
    {19, "tb_XLS_PageVVCenter", "0", "[PageVVCenter]",
     "Set the vertical center setup page to print.\nParams : [PageVVCenter](1 = center, 0 = "
     "default).\nReturn : NO"},
    {20, "tb_XLS_PageOrientation", "0", "[PageOrientation]",
     "Set the orientation setup page to print.\nParams : [PageOrientation](1 = landscape, 0 = "
     "portrait).\nReturn : NO"},
    {0, "XLS Tool Function", "", "", "init"},
    {26, "tb_XLS_ColUnitToMillimeter", "06", "[Unit]|[rMillimeter]",
     "Convert Col width excel unit to millimeter.\nParams : [Unit]\nReturn : [rMillimeter]"},
    {27, "tb_XLS_ColMillimeterToUnit", "06", "[Millimeter]|[rUnit]",
     "Convert Col width millimeter to excel unit.\nParams : [Millimeter]\nReturn : [rUnit]"},
    {28, "tb_XLS_RowUnitToMillimeter", "06", "[Unit]|[rMillimeter]",
     "Convert Row height excel unit to millimeter.\nParams : [Unit]\nReturn : [rMillimeter]"},
    {29, "tb_XLS_RowMillimeterToUnit", "06", "[Millimeter]|[rUnit]",
     "Convert Row height millimeter to excel unit.\nParams : [Millimeter]\nReturn : [rUnit]"},
};

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0, bar;
  while ((bar = s.find('|', start)) != std::string::npos) {
    out.push_back(s.substr(start, bar - start));
    start = bar + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

TEST(Registration, MakesThe32CallsInOrderWithHintsTypesAndCounts) {
  registerHost();
  ASSERT_EQ(registered.size(), std::size(kExpected));
  for (size_t i = 0; i < registered.size(); ++i) {
    const Registered& got = registered[i];
    const Row& want = kExpected[i];
    SCOPED_TRACE("call " + std::to_string(i + 1) + " " + want.name);
    EXPECT_EQ(got.number, want.number);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.hint, want.hint);
    std::string types;
    for (const char* t = want.types; *t; ++t) types += static_cast<char>(*t - '0');
    EXPECT_EQ(got.types, types);
    EXPECT_EQ(got.count, static_cast<int32_t>(types.size()));
    EXPECT_EQ(got.count2, got.count);
  }
  registerHost();  // a second registration registers everything again
  EXPECT_EQ(registered.size(), std::size(kExpected));
}

TEST(Placeholders, EveryActionGetsItsOwnAndOthersLeaveTheArrayAlone) {
  char sentinel[] = "untouched";
  for (const Row& row : kExpected) {
    if (row.number == 0) continue;
    std::vector<char*> params(8, sentinel);
    EXPECT_EQ(nbEditAction(row.number, params.data()), 1);
    std::vector<std::string> want = split(row.placeholders);
    for (size_t k = 0; k < want.size(); ++k) EXPECT_STREQ(params[k], want[k].c_str()) << row.name;
    for (size_t k = want.size(); k < params.size(); ++k) EXPECT_EQ(params[k], sentinel) << row.name;
  }
  std::vector<char*> params(8, sentinel);
  EXPECT_EQ(nbEditAction(99, params.data()), 1);
  EXPECT_STREQ(params[0], "[index]");
  EXPECT_EQ(params[1], sentinel);
  for (int32_t n : {0, 1, 21, 22, 98, -1, -5, 30, 100, INT32_MIN, INT32_MAX}) {
    std::vector<char*> untouched(8, sentinel);
    EXPECT_EQ(nbEditAction(n, untouched.data()), 1) << n;
    for (char* p : untouched) EXPECT_EQ(p, sentinel) << n;
  }
}

TEST(Dispatch, NumbersWithoutHandlerReturnZeroAndAssignNothing) {
  registerHost();
  char text[] = "1";
  char* params[8] = {text, text, text, text, text, text, text, text};
  assignments.clear();
  for (int32_t n : {1, 21, 22, 98, 99, 0, -5, 30}) EXPECT_EQ(nbExecAction(n, params), 0) << n;
  EXPECT_TRUE(assignments.empty());
}

// Runs one action through the host's entry point with texts, returning what it assigned.
std::map<std::string, std::string> exec(int32_t number, std::vector<std::string> texts) {
  std::vector<char*> params;
  for (std::string& t : texts) params.push_back(t.data());
  vars.clear();
  EXPECT_EQ(nbExecAction(number, params.data()), 0);
  return vars;
}

TEST(Dispatch, RealConversionNarrowsToSinglePrecisionForUnits) {
  registerHost();
  setenv("TABULON_DPI", "96", 1);
  // Inputs whose result lies so near a half that the narrowing decides the rounding: with the
  // double they would give 2.5, 5.2 and 0.4.
  EXPECT_EQ(exec(26, {"0.6625422", "r"})["r"], "2.6");
  EXPECT_EQ(exec(26, {"2.1203598", "r"})["r"], "5.3");
  EXPECT_EQ(exec(27, {"0.6482292", "r"})["r"], "0.3");
  EXPECT_EQ(exec(26, {" 10", "r"})["r"], "19.8");   // leading blank skipped
  EXPECT_EQ(exec(26, {"10,5", "r"})["r"], "19.8");  // the comma ends the number
  EXPECT_EQ(exec(26, {"abc", "r"})["r"], "1.3");    // no number: 0
  unsetenv("TABULON_DPI");
}

TEST(Dispatch, StyleIndexIsTheLowByteOfTheInteger) {
  registerHost();
  tb::Workbook wb;
  tb::PageSetup page;
  wb.grid.resize(2, 2, false);
  wb.styles.fonts.resize(6);  // styles 2 to 5
  wb.styles.formats.resize(6);
  struct Case {
    const char* index;
    const char* result;
    int stored;
  };
  const Case cases[] = {
      {"260", "1", 5},   // 260 -> 4, stored as 5
      {"256", "1", 0},   // 256 -> 0
      {"-1", "-1", -1},  // -1 -> 255, above the last style
      {"257", "1", 1},  {"3abc", "1", 3},
  };
  for (const Case& c : cases) {
    wb.grid.at(1, 1).StyleIndex = 9;
    const char* p[] = {"1", "1", "x", c.index, "r"};
    tb::execAction(wb, page, 4, const_cast<char**>(p));
    EXPECT_EQ(vars["r"], c.result) << c.index;
    EXPECT_EQ(wb.grid.at(1, 1).StyleIndex, c.stored < 0 ? 9 : c.stored) << c.index;
  }
}

TEST(EntryPoints, InitHandsBackFreshBlocksAndReleasesThePreviousOnes) {
  char* name = nullptr;
  char* url = nullptr;
  char* description = nullptr;
  nbInitPlugIn(nullptr, &name, &url, &description);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Tabulon");
  EXPECT_EQ(strncmp(url, "http", 4), 0);
  EXPECT_STREQ(description, "Data excel file Plugin for Neobook\xAE");
  EXPECT_EQ(static_cast<unsigned char>(description[strlen(description) - 1]), 0xAE);
  // Called again with the same pointers it frees the old blocks (the leak checker of the
  // sanitizer build would report them otherwise) and hands back new ones.
  nbInitPlugIn(nullptr, &name, &url, &description);
  EXPECT_STREQ(name, "Tabulon");
  free(name);
  free(url);
  free(description);
}

TEST(EntryPoints, NotificationsDoNothing) {
  EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
  EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
  assignments.clear();
  for (int32_t m : {0, 1, 2, 3, 4, 5, 6, 7, -1, 1000}) nbMessage(m, 12345);
  nbRegisterInterfaceAccess(nullptr);
  nbRegisterScriptProcessor(reinterpret_cast<void*>(1));
  EXPECT_TRUE(assignments.empty());
}

// A host that leaves the variable slot null is taken as holding the empty text.
void TB_STDCALL nullVariable(const char*, char** slot) {
  *slot = nullptr;
}

TEST(EntryPoints, NullVariableBlockCountsAsEmpty) {
  nbRegisterPlugIn(addAction, nullptr, nullVariable, setVariable);
  tb::HostText text("DefaultRowHeight");
  EXPECT_STREQ(text.text(), "");
  registerHost();
}

}  // namespace
