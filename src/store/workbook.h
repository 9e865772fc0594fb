// The workbook held in memory, and the tables that belong to it. The subsystems that own a
// table (styles, widths, images) give it its behaviour; the data lives here so that clearing
// the workbook can reset it all without calling upwards. The entry layer owns the one
// workbook and page set-up of the process and hands them to every action.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "store/grid.h"
#include "store/style_records.h"

namespace tb {

// Styles 0 and 1 are the defaults; user styles follow, indexed by style index, each with its
// font and its format.
struct StyleTable {
  std::vector<FontRecord> fonts;
  std::vector<XfRecord> formats;
  int32_t FontCount() const { return userEntries(fonts.size()); }
  int32_t XfCount() const { return userEntries(formats.size()); }

 private:
  static int32_t userEntries(size_t n) { return n > 2 ? static_cast<int32_t>(n - 2) : 0; }
};

struct ColWidthEntry {
  uint8_t column;  // 0-based column once set
  uint8_t width;   // whole characters; 0 = default width
};
using ColWidthTable = std::array<ColWidthEntry, 256>;

// Belongs to the process, not the workbook: survives clearing.
struct PageSetup {
  double LeftMargin = 0;
  double RightMargin = 0;
  double TopMargin = 0;
  double BottomMargin = 0;
  int PageHHCenter = 0;
  int PageVVCenter = 0;
  int PageOrientation = 0;
};

enum ImageSlotState : int32_t { Empty = 0, PictureFile = 1, StoredRecords = 10 };

struct ImageSlot {
  std::string path;
  int32_t StartRow = 0;
  int32_t StartColumn = 0;
  int32_t nbRow = 0;
  int32_t nbColumn = 0;
  ImageSlotState state = Empty;
  // StoredRecords: how many blocks of this number the opened file held; the slot keeps the
  // last, and a save says what it leaves out.
  int32_t storedBlocks = 0;
};

// A workbook is in memory exactly while its grid is; the grid alone knows its size. Its grid's
// memory comes through `memory`, which must outlive it.
struct Workbook {
  explicit Workbook(GridMemory& memory) : grid(memory) {}

  CellGrid grid;
  StyleTable styles;
  ColWidthTable widths{};
  std::array<ImageSlot, 256> slots;

  bool WorkbookLoaded() const { return grid.present(); }
  int32_t RowCount() const { return grid.rows(); }
  int32_t ColumnCount() const { return grid.columns(); }
};

// ResultCode texts.
constexpr const char* kDone = "1";
constexpr const char* kOutOfRange = "-1";
constexpr const char* kNoWorkbook = "0";
const char* resultText(int code);

// The line on the standard error stream when an action answers "-1" for want of memory.
void reportNoMemory() noexcept;

// The rows or columns a sheet asked for `count` of has: a file needs at least two of each, so
// 1 is 2 wherever a sheet is sized (a ReDim, a new workbook) or saved.
inline int32_t sheetCount(int32_t count) {
  return count == 1 ? 2 : count;
}

// Whether a cell address, 1-based, lies inside the workbook's rows and columns.
inline bool insideGrid(const Workbook& wb, int32_t Row, int32_t Column) {
  return Row >= 1 && Row <= wb.RowCount() && Column >= 1 && Column <= wb.ColumnCount();
}

// Drops the grid and every table that belongs to the workbook, leaving none in memory; image
// slots keep their path, anchor and temporary files.
void discardWorkbook(Workbook& wb);

// Resets the workbook and every table that belongs to it (the work of tb_XLS_FreeValue),
// assigning "" to "DefaultColWidth" and "DefaultRowHeight". Does nothing when none is loaded.
void clearWorkbook(Workbook& wb);

// The store's actions.
void tb_XLS_FreeValue(Workbook& wb);
void tb_XLS_ReDimRow(Workbook& wb, int32_t RedimRow, const char* rReturn);
void tb_XLS_ReDimColumn(Workbook& wb, int32_t RedimColumn, const char* rReturn);

}  // namespace tb
