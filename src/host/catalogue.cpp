#include "host/catalogue.h"

namespace tb {

namespace {
constexpr const char* kInit = "init";
}

// The table is laid out by hand, one entry to a block, as the host lists them.
// clang-format off
#define V(p) {Value, p}
#define R(p) {Variable, p}

const CatalogueEntry kCatalogue[32] = {
    {0, "XLS File Function", kInit, 0, {}},
    {2, "tb_XLS_OpenFile",
     "Open an existing ( or create a new empty if not exist ) excel plugin file ( Only create "
     "with plugin ) and load cells values in memory.\nParams : [FileName]\nReturn : [rMaxRow], "
     "[rMaxColumn], [rMaxFormat],[rMaxImage], [rReturn] ( Must be 1 )",
     6,
     {V("[FileName]"), R("[rMaxRow]"), R("[rMaxColumn]"), R("[rMaxFormat]"), R("[rMaxImage]"),
      R("[rReturn]")}},
    {5, "tb_XLS_SaveFile",
     "Create a new excel file and save cell value ,format, Image in it.\nParams : [FileName], "
     "[Protect](must be 1 to protect write in excel).\nReturn : [rReturn] ( Must be 1 )",
     3,
     {V("[FileName]"), V("[Protect]"), R("[rReturn]")}},
    {7, "tb_XLS_SaveToHtml",
     "Create a new html file and save cell value and format in it.\nParams : [FileName].\nReturn "
     ": [rReturn] ( Must be 1 )",
     2,
     {V("[FileName]"), R("[rRetour]")}},
    {0, "XLS Value Function", kInit, 0, {}},
    {3, "tb_XLS_ReadValue",
     "Read a cell value.\nParams : [Row], [Column]\nReturn : [rValue], [rReturn] ( Must be 1 )", 4,
     {V("[Row]"), V("[Column]"), R("[rValue]"), R("[rReturn]")}},
    {4, "tb_XLS_WriteValue",
     "Write a cell value with format.\nParams : [Row], [Column], [Value], "
     "[IndexFormat](0,1,2,3..)\nReturn : [rReturn] ( Must be 1 )",
     5,
     {V("[Row]"), V("[Column]"), V("[Value]"), V("[IndexFormat]"), R("[rReturn]")}},
    {6, "tb_XLS_FreeValue", "Free all Data in memory without save in a file\nParams : NO\nReturn : NO",
     0, {}},
    {0, "XLS Format Function", kInit, 0, {}},
    {12, "tb_XLS_ReDimColumn",
     "Redim the max number of column.\nParams : [RedimColumn](must be > 1)\nReturn : [rReturn] ( "
     "Must be 1 )",
     2,
     {V("[RedimColumn]"), R("[rReturn]")}},
    {13, "tb_XLS_ReDimRow",
     "Redim the max number of row.\nParams : [RedimRow](must be > 1)\nReturn : [rReturn] ( Must be "
     "1 )",
     2,
     {V("[RedimRow]"), R("[rReturn]")}},
    {9, "tb_XLS_SetColWidth",
     "Set the width of a column.\nParams : [Column](1,2,3.....256), [Size](10,15,20....255)\nReturn "
     ": [rReturn] ( Must be 1 )",
     3,
     {V("[Column]"), V("[Size]"), R("[rReturn]")}},
    {11, "tb_XLS_GetColWidth",
     "Get the width of a column.\nParams : [Column](1,2,3.....256)\nReturn : [rSize](10,15,20....255 "
     "or default: 0 = 10.71), [rReturn] ( Must be 1 )",
     3,
     {V("[Column]"), R("[rSize]"), R("[rReturn]")}},
    {8, "tb_XLS_SetStyleForCell",
     "Set a style format on a cell.\nParams : [FontName,Height,B,I,U,A,Color], [CellBGColor], "
     "[BorderTop,BorderLeft,BorderBottom,BorderRight](0,1,3...6 = Weight), [IndexFormat](2,3,5,6... "
     "-> 0,1 are default,4 is reserved)\nReturn : [rIndexFormat]",
     5,
     {V("[FontName],[Height],[B],[I],[U],[A],[Color]"), V("[CellBGColor]"),
      V("[BorderTop],[BorderLeft],[BorderBottom],[BorderRight]"), V("[IndexFormat]"),
      R("[rIndexFormat]")}},
    {10, "tb_XLS_GetStyleForCell",
     "Get a style format option of a cell.\nParams : [Row], [Column], [StyleOption](See the list on "
     "help file)\nReturn : [rStyleOption], [rReturn] ( Must be 1 )",
     5,
     {V("[Row]"), V("[Column]"), V("[StyleOption]"), R("[rStyleOption]"), R("[rReturn]")}},
    {0, "XLS Image Function", kInit, 0, {}},
    {23, "tb_XLS_AddImage",
     "Set an image ( jpeg, gif, bmp) in memory for the excel plugin file when save it.\nParams : "
     "[ImageFile], [StartRow], [StartColumn], [nbRow], [nbColumn], [Index](1...255)\nReturn : "
     "[rIndex]",
     7,
     {V("[ImageFile]"), V("[StartRow]"), V("[StartColumn]"), V("[nbRow]"), V("[nbColumn]"),
      V("[Index]"), R("[rIndex]")}},
    {24, "tb_XLS_DeleImage",
     "Delete an image in memory for the excel plugin file.\nParams : [Index](1..255)\nReturn : "
     "[rreturn] (must be 1)",
     2,
     {V("[Index]"), R("[rReturn]")}},
    {25, "tb_XLS_InfosImage",
     "Get position infos of an image in the excel file.\nParams : [Index](1..255)\nReturn : "
     "[rStartRow], [rStartColumn], [nbRow], [nbColumn], [rReturn](must be 1)",
     6,
     {V("[Index]"), R("[rStartRow]"), R("[rStartColumn]"), R("[rnbRow]"), R("[rnbColumn]"),
      R("[rRetour]")}},
    {0, "XLS Printer Function", kInit, 0, {}},
    {14, "tb_XLS_LeftMargin",
     "Set the left page margin to print.\nParams : [LeftMargin] (in inches).\nReturn : NO", 1,
     {V("[LeftMargin]")}},
    {15, "tb_XLS_RightMargin",
     "Set the right page margin to print.\nParams : [RightMargin] (in inches).\nReturn : NO", 1,
     {V("[RightMargin]")}},
    {16, "tb_XLS_TopMargin",
     "Set the top page margin to print.\nParams : [TopMargin] (in inches).\nReturn : NO", 1,
     {V("[TopMargin]")}},
    {17, "tb_XLS_BottomMargin",
     "Set the bottom page margin to print.\nParams : [BottomMargin] (in inches).\nReturn : NO", 1,
     {V("[BottomMargin]")}},
    {18, "tb_XLS_PageHHCenter",
     "Set the horizontal center setup page to print.\nParams : [PageHHCenter](1 = center, 0 = "
     "default).\nReturn : NO",
     1,
     {V("[PageHHCenter]")}},
    {19, "tb_XLS_PageVVCenter",
     "Set the vertical center setup page to print.\nParams : [PageVVCenter](1 = center, 0 = "
     "default).\nReturn : NO",
     1,
     {V("[PageVVCenter]")}},
    {20, "tb_XLS_PageOrientation",
     "Set the orientation setup page to print.\nParams : [PageOrientation](1 = landscape, 0 = "
     "portrait).\nReturn : NO",
     1,
     {V("[PageOrientation]")}},
    {0, "XLS Tool Function", kInit, 0, {}},
    {26, "tb_XLS_ColUnitToMillimeter",
     "Convert Col width excel unit to millimeter.\nParams : [Unit]\nReturn : [rMillimeter]", 2,
     {V("[Unit]"), R("[rMillimeter]")}},
    {27, "tb_XLS_ColMillimeterToUnit",
     "Convert Col width millimeter to excel unit.\nParams : [Millimeter]\nReturn : [rUnit]", 2,
     {V("[Millimeter]"), R("[rUnit]")}},
    {28, "tb_XLS_RowUnitToMillimeter",
     "Convert Row height excel unit to millimeter.\nParams : [Unit]\nReturn : [rMillimeter]", 2,
     {V("[Unit]"), R("[rMillimeter]")}},
    {29, "tb_XLS_RowMillimeterToUnit",
     "Convert Row height millimeter to excel unit.\nParams : [Millimeter]\nReturn : [rUnit]", 2,
     {V("[Millimeter]"), R("[rUnit]")}},
};
// clang-format on

#undef V
#undef R

const CatalogueEntry* findAction(int32_t number) {
  if (number == 0) return nullptr;
  for (const CatalogueEntry& e : kCatalogue)
    if (e.number == number) return &e;
  return nullptr;
}

}  // namespace tb
